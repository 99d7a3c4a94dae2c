/*
 * Exports profiles to CSV, XML or INI files and imports them from the same formats. An export
 * reads each profile from the settings, builds the whole document in memory and hands it to
 * SafeWriteFile in one call. An import has two steps: PrepareImport loads one source and fills
 * Names with a parallel list of ticks, then btOKClick stores the ticked profiles from whichever
 * source is loaded. The functions at the end drive both directions for the command line and for
 * XML passed as a string.
 */
#include "app/profile_import_export.h"

#include "app/app_profile.h"
#include "app/stderr_question_host.h"
#include "app/sync_main.h"

#include "foundation/ansi_string_list.h"
#include "foundation/ansi_string_stream.h"
#include "foundation/buffer_text_file.h"
#include "foundation/exceptions.h"
#include "foundation/format_settings.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/string_utils.h"
#include "foundation/text_file.h"
#include "foundation/url_pieces.h"
#include "foundation/url_xml_codecs.h"
#include "foundation/xml_document.h"
#include "profile/app_state.h"
#include "profile/profile_export.h"
#include "profile/profile_ini_save.h"
#include "platform/code_pages.h"
#include "platform/safe_file_write.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>

namespace {

QString cannotWrite(const QString& FileName) { return QStringLiteral("Cannot write to file ") + FileName; }

// Everything written to a text file bound to a buffer device, as one byte string.
QByteArray gathered(const TZQBufferTextFileClass& Device) {
    // The text file must be closed first, as exportText does, so that output it still buffers is
    // among the chunks.
    QByteArray all;
    for (const QByteArray& chunk : *Device.StringBuffer) all += chunk;
    return all;
}

// The profile of that name as stored; none when it cannot be read.
std::unique_ptr<tProfile> storedProfile(TFSyncMain& Main, const QString& Name) {
    // Failure has one form here, a null pointer, whether the profile cannot be made, refuses to
    // load or throws. The exporting callers skip such a name and go on, so their counts cover only
    // profiles that were really read.
    std::unique_ptr<tProfile> p = Main.NewProfile(Name);
    if (!p) return nullptr;
    try {
        if (!p->ReadFromRegistry(false, false)) return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    return p;
}

// A CSV or XML export into memory: the whole document is built first and then put in place in
// one step, so a failure at any point leaves the earlier file untouched.
int exportText(TFSyncMain& Main, const QStringList& Names, const TExportOptions& O, QByteArray& Document) {
    const bool skip = O.SkipDefaultItems;
    // The needed columns gather in state shared by all exports, which is why DoExportProfiles
    // clears it before and after the run. Each profile is read twice in this mode, once here and
    // once for writing.
    if (skip) {
        // The collecting pass: the columns of every profile are known before the first is written.
        for (const QString& name : Names)
            if (std::unique_ptr<tProfile> p = storedProfile(Main, name)) p->FillGlobalExportFieldsNeeded();
    }
    TZQBufferTextFileClass device;
    TTextFile T;
    device.Assign(T);
    T.Rewrite();
    if (O.Format == zqefXML) {
        for (const QByteArray& line : XMLExportHeaderLines()) T.Writeln(QByteArrayView(line));
    } else {
        // ReadCSV looks for these same three bytes: with them it decodes the cells as UTF-8,
        // without them through FromAnsi.
        T.Write(QByteArrayView("\xEF\xBB\xBF"));
        T.Flush();
    }
    int count = 0;
    for (const QString& name : Names) {
        std::unique_ptr<tProfile> p = storedProfile(Main, name);
        if (!p) continue;
        // Taken from the count of profiles written, not from the position in Names. If the first
        // of two names cannot be read, the second still brings the headings and the optional
        // description, default, type and category parts.
        const bool first = count == 0;
        p->ExportProfile(TExportFormats(O.Format), first && O.WithDescriptions, first && O.WithDefaults, first,
                         first && O.WithTypes, first && O.WithCategories, skip, T);
        ++count;
    }
    if (O.Format == zqefXML) T.Writeln(QByteArrayView("</Profiles>"));
    T.Close();
    Document = gathered(device);
    return count;
}

// An INI export: every profile saved in its storage form into a private working copy (which
// starts as the target's present content, as several exports may share one file), then the copy
// put in place. Answers the count, or -1 when the working copy could not be written.
int exportIni(TFSyncMain& Main, const QStringList& Names, const QString& FileName, QByteArray& Document) {
    // The folder and the copy in it vanish when this object goes out of scope, so the result has
    // to be read into Document before returning.
    QTemporaryDir work;
    if (!work.isValid()) return -1;
    const QString scratch = work.filePath(QStringLiteral("export.ini"));
    // Starting from the present content keeps profiles already in the target, since the finished
    // copy later replaces the whole file. A target that exists but cannot be read ends the export,
    // because going on would drop what it holds.
    if (QFileInfo::exists(FileName)) {
        QFile in(FileName);
        if (!in.open(QIODevice::ReadOnly)) return -1;
        if (SafeWriteFile(scratch, in.readAll()) != 0) return -1;
    }
    int count = 0;
    for (const QString& name : Names) {
        std::unique_ptr<tProfile> p = storedProfile(Main, name);
        if (!p) continue;
        QString error;
        // A failed save gives up the whole export, while a profile that cannot be read is merely
        // skipped above.
        if (!SaveProfileToIniFile(*p, scratch, &error)) return -1;
        ++count;
    }
    QFile out(scratch);
    // With no profile saved and no earlier target the working copy may not exist, so it is opened
    // only when something was counted. DoExportProfiles then writes no INI file at all.
    if (count > 0 && !out.open(QIODevice::ReadOnly)) return -1;
    Document = count > 0 ? out.readAll() : QByteArray();
    return count;
}

}  // namespace

QString ExportExtension(int Format) {
    // The format indexes a table, so a value outside 0 to 2 must be turned away first; it gives an
    // empty extension.
    if (Format < 0 || Format > 2) return {};
    return QString::fromLatin1(ExportFormatExtensions[size_t(Format)]);
}

// These lines open the Profiles element and leave it open; exportText closes it after the last
// profile. The Formats block records the date and time patterns in force at the time of the
// export.
QList<QByteArray> XMLExportHeaderLines() {
    const TFormatSettings& f = FormatSettings();
    const auto u = [](const QString& s) { return s.toUtf8(); };
    return {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>",
            "<Profiles>",
            "   <ProgramInfo>",
            "      <Name>" + XmlEscapeUtf8(AppState().ProductNameText()) + "</Name>",
            "      <Version>" + XmlEscapeUtf8(VersionText) + "</Version>",
            "      <Build>" + QByteArray::number(BuildNumber) + "</Build>",
            "   </ProgramInfo>",
            "   <Formats>",
            "      <Date>" + u(f.ShortDateFormat) + "</Date>",
            "      <Time>" + u(f.LongTimeFormat) + "</Time>",
            "      <ShortTime>" + u(f.ShortTimeFormat) + "</ShortTime>",
            "      <DateSeparator>" + u(QString(f.DateSeparator)) + "</DateSeparator>",
            "      <TimeSeparator>" + u(QString(f.TimeSeparator)) + "</TimeSeparator>",
            "   </Formats>"};
}

// An empty ToThisFile means asking Host for the options and the file name; a given one means INI
// without questions. Returns the number of profiles exported, and 0 also when the user cancels, no
// host is there to ask or the file cannot be written.
int DoExportProfiles(TFSyncMain& Main, IProfileExportHost* Host, bool SelectedOnes, const QString& ThisName,
                     const QString& ToThisFile, bool TellUserResult) {
    // Columns noted by an earlier export would otherwise count as needed in this one.
    ClearGlobalExportFieldsNeeded();
    TExportOptions options;
    QString fileName = ToThisFile;
    if (fileName.isEmpty()) {
        if (!Host || !Host->AskExportOptions(options) || options.Format < 0 || options.Format > 2) return 0;
        fileName = Host->AskExportFileName(ExportExtension(options.Format));
        if (fileName.isEmpty()) return 0;
    } else {
        options.Format = zqefIni;
    }
    // The columns skipped for their defaults are a CSV and XML matter.
    if (options.Format == zqefIni) options.SkipDefaultItems = false;

    QStringList names;
    // A single name wins over the host's selection. With neither a name nor a host the list stays
    // empty.
    if (!ThisName.isEmpty())
        names << ThisName;
    else if (Host)
        names = Host->ChosenProfileNames(SelectedOnes);

    QByteArray document;
    int count = 0;
    int code = 0;
    try {
        count = options.Format == zqefIni ? exportIni(Main, names, fileName, document)
                                           : exportText(Main, names, options, document);
    } catch (const std::exception&) {
        // An exception and an unusable working copy share the value -1, so both end in the one
        // warning below and the target is not written.
        count = -1;
    }
    ClearGlobalExportFieldsNeeded();
    if (count < 0) {
        code = -1;
    } else if (count > 0 || options.Format != zqefIni) {
        // Written also for no profile at all: the text formats still hold their header.
        code = SafeWriteFile(fileName, document);
    }
    if (code != 0) {
        ESCWarning(cannotWrite(fileName), false);
        return 0;
    }
    if (TellUserResult) ESCWarning(QString::number(count) + QStringLiteral(" profiles have been exported."), true);
    return count;
}

// Writes one UTF-8 line per profile, ended by CR and LF. A name that cannot be read leaves no
// line, so line numbers need not match positions in Names.
bool ExportRightPaths(TFSyncMain& Main, const QStringList& Names, const QString& FileName) {
    QByteArray text;
    for (const QString& name : Names)
        if (std::unique_ptr<tProfile> p = storedProfile(Main, name)) text += p->StoredRightPath.toUtf8() + "\r\n";
    // The stored paths may carry credentials: the file is the user's own (mode 0600).
    return SafeWriteFile(FileName, text) == 0;
}

// Both conditions are needed: the settings path must not be the mark for the registry, and an INI
// writer must be in place. ImportIni does nothing when this is false.
bool SettingsAreIniFile() { return SettingsIniPath() != SettingsRegistryMark && ZQUseIniWrite.load() != nullptr; }

// ---- Import

TProfileImport::TProfileImport(TFSyncMain& Main) : FMain(Main) {}

TProfileImport::~TProfileImport() = default;

// btOKClick picks its import by which source is present, so a leftover from an earlier file could
// be taken instead of the new one. Names and Checked are not touched here; the callers clear them.
void TProfileImport::Discard() {
    NewIni.reset();
    CSVContents.clear();
    FCSVHeaders.clear();
    FHaveCSV = false;
    XMLContents.reset();
}

void TProfileImport::CheckAll(bool On) {
    for (bool& c : Checked) c = On;
}

// The extension alone chooses the reader, in either letter case, and whatever is not CSV or XML is
// opened as INI. False means either an error, which has been shown, or a source that names no
// profile, which is not reported here.
bool TProfileImport::PrepareImport(const QString& fn) {
    Discard();
    Names.clear();
    Checked.clear();
    try {
        const QString ext = QFileInfo(fn).suffix().toUpper();
        if (ext == QLatin1String("CSV")) {
            ReadCSV(fn);
            // Taking the first cell needs no check, because ReadCSV keeps only rows of two or more
            // cells.
            for (const QStringList& row : CSVContents) Names << row.at(0);
        } else if (ext == QLatin1String("XML")) {
            ReadXML(fn);
            const std::unique_ptr<IXMLDomNodeList> profiles = XMLContents->selectNodes("Profile");
            for (const IXMLDomNode* node : *profiles)
                Names << QString::fromUtf8(EntityDecodeA(node->getAttribute("Name"), false));
        } else {
            TZQIniPtr none;
            NewIni = OpenIniFileWithRetry(fn, none, false, false, NewIniObject<TZQMemIniFile>);
            // Thrown so that a file that did not open takes the same path as a parse error: the
            // handler below clears the names and shows the message.
            if (!NewIni) throw Exception(QStringLiteral("Cannot open file ") + fn);
            TAnsiStringList keys;
            NewIni->ReadSection("Profiles", keys);
            QStringList found;
            for (int i = 0; i < keys.Count(); ++i) {
                const QByteArray key = keys.Strings(i);
                // Keys come in two forms. One with the prefix loses its four characters and is
                // then unescaped, so opt_Backup hands Backup to UnescapeEqualsA; any other key is
                // the name itself in the ANSI code page.
                found << (key.startsWith("opt_") ? UnescapeEqualsA(key.mid(4)) : FromAnsi(key));
            }
            // Sorting is possible only for INI, where each profile is later read by its name. CSV
            // names must keep the order of the rows, because ImportCheckedCSV pairs them by index.
            found.sort();
            Names = found;
        }
    } catch (const std::exception& E) {
        Names.clear();
        ESCWarning(ShellExceptionMessage(E), false);
        return false;
    }
    // Checked runs parallel to Names and starts with nothing ticked; the caller ticks what is to
    // be imported.
    for (int i = 0; i < Names.size(); ++i) Checked << false;
    return !Names.isEmpty();
}

void TProfileImport::ReadCSV(const QString& fn) {
    QFile f(fn);
    if (!f.open(QIODevice::ReadOnly)) throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fn, f.errorString()));
    QByteArray all = f.readAll();
    // Set before the test for an empty file, so that such a file still counts as CSV and btOKClick
    // leads to the message about missing column headers.
    FHaveCSV = true;
    if (all.isEmpty()) return;
    const bool utf8 = all.startsWith("\xEF\xBB\xBF");
    if (utf8) all.remove(0, 3);
    QList<QByteArray> lines = all.split('\n');
    for (QByteArray line : lines) {
        // Splitting at the line feed leaves the CR of a CR LF pair on the line, where it would
        // become part of the last cell.
        if (line.endsWith('\r')) line.chop(1);
        TAnsiStringList cells;
        cells.SetCommaText(line);
        QStringList row;
        for (int i = 0; i < cells.Count(); ++i)
            row << (utf8 ? QString::fromUtf8(cells.Strings(i)) : FromAnsi(cells.Strings(i)));
        // Drops blank lines, among them the empty piece after the final line feed, and guarantees
        // the first cells that other methods read unchecked.
        if (row.size() <= 1) continue;
        const QString first = row.at(0);
        // The header is recognised by its first cell, not by being the first line; if several such
        // rows occur, the last one holds.
        if (first == QLatin1String("Name")) {
            FCSVHeaders = row;
            continue;
        }
        // Rows that begin with these words describe the columns and are not profiles.
        if (first == QLatin1String("Categories") || first == QLatin1String("Types") ||
            first == QLatin1String("Descriptions") || first == QLatin1String("Defaults"))
            continue;
        CSVContents << row;
    }
}

void TProfileImport::ReadXML(const QString& fn) {
    XMLContents = std::make_unique<IXMLDomDocument>();
    XMLContents->LoadFromFile(fn);
}

namespace {
QString quotedNames(const QStringList& Names) {
    QStringList quoted;
    // Each name is copied so that doubling its quotes leaves the caller's list alone. The names A
    // and B"C give "A","B""C".
    for (QString n : Names) quoted << u'"' + n.replace(u'"', QStringLiteral("\"\"")) + u'"';
    return quoted.join(u',');
}
}  // namespace

void TProfileImport::GetProfileNamesFromCSV(QString& Result) const {
    QStringList names;
    for (const QStringList& row : CSVContents) names << row.at(0);
    Result = quotedNames(names);
}

void TProfileImport::GetProfileNamesFromXML(QString& Result) const {
    QStringList names;
    // Without a loaded document the list is empty and Result becomes an empty text.
    if (XMLContents) {
        const std::unique_ptr<IXMLDomNodeList> profiles = XMLContents->selectNodes("Profile");
        for (const IXMLDomNode* node : *profiles)
            names << QString::fromUtf8(EntityDecodeA(node->getAttribute("Name"), false));
    }
    Result = quotedNames(names);
}

namespace {

// Stores an imported profile; a refused save is reported and not counted.
bool storeImported(tProfile& p) {
    // A refusal that brings no error text is not shown, and the profile is simply left out of the
    // count.
    QString error;
    if (p.SaveToRegistry(&error)) return true;
    if (!error.isEmpty()) ESCWarning(error, false);
    return false;
}

}  // namespace

int TProfileImport::ImportCheckedCSV() {
    // Cells get their meaning from the header row, so without at least one column beside the name
    // no row can be imported.
    if (FCSVHeaders.size() <= 1) {
        ESCWarning(QStringLiteral("No column headers found in CSV file"), false);
        return 0;
    }
    int count = 0;
    for (int i = 0; i < Names.size() && i < CSVContents.size(); ++i) {
        // value answers false for an index past the end, so a tick list that is too short reads as
        // not ticked.
        if (!Checked.value(i)) continue;
        std::unique_ptr<tProfile> p = FMain.NewProfile(Names.at(i));
        try {
            // The save runs only after the row was taken over successfully, so a refused row
            // stores nothing.
            if (p->ImportFromCSVStringList(CSVContents.at(i), FCSVHeaders) && storeImported(*p)) ++count;
        } catch (const std::exception& E) {
            // One bad row costs only its own profile.
            ESCWarning(ShellExceptionMessage(E), false);
        }
    }
    return count;
}

int TProfileImport::ImportCheckedXML() {
    int count = 0;
    for (int i = 0; i < Names.size(); ++i) {
        if (!Checked.value(i)) continue;
        std::unique_ptr<tProfile> p = FMain.NewProfile(Names.at(i));
        try {
            // Unlike a CSV row, the profile is handed the whole document and not its own element.
            // An exception ends only this profile, and the loop goes on.
            if (p->ImportFromXML(*XMLContents) && storeImported(*p)) ++count;
        } catch (const std::exception& E) {
            ESCWarning(ShellExceptionMessage(E), false);
        }
    }
    return count;
}

int TProfileImport::ImportCheckedINI() {
    // The import file is read through this thread's reader for a moment; the configuration's
    // reader comes back before anything is stored, and on any exception.
    struct TReaderBack {
        TZQIniPtr Kept = ZQUseIniRead;
        ~TReaderBack() { ZQUseIniRead = Kept; }
    } back;
    int count = 0;
    for (int i = 0; i < Names.size(); ++i) {
        if (!Checked.value(i)) continue;
        // ReadFromRegistry is the same call that loads stored profiles; pointing the thread's
        // reader at the import file makes it load from there instead.
        ZQUseIniRead = NewIni;
        std::unique_ptr<tProfile> p = FMain.NewProfile(Names.at(i));
        const bool read = p->ReadFromRegistry(false, false);
        // The order matters: the configuration's reader must be back before storeImported runs.
        // The guard above covers the case where the read throws, which also ends the loop and is
        // reported by btOKClick.
        ZQUseIniRead = back.Kept;
        if (read && storeImported(*p)) ++count;
    }
    // Called once after the loop, even if no profile was stored.
    if (ProfilesChanged) ProfilesChanged();
    return count;
}

// Runs the import that fits the loaded source. From the button it tells the user the count;
// otherwise it adds the count silently to allcounter. True means that no exception got this far,
// not that every ticked profile was stored.
bool TProfileImport::btOKClick(bool FromButton) {
    try {
        int count = 0;
        if (NewIni)
            count = ImportCheckedINI();
        else if (FHaveCSV)
            count = ImportCheckedCSV();
        else if (XMLContents)
            count = ImportCheckedXML();
        if (FromButton)
            ESCWarning(QString::number(count) + QStringLiteral(" profiles have been imported."), true);
        else
            allcounter += count;
        return true;
    } catch (const std::exception& E) {
        HandleException(E, false, true, QString());
        return false;
    }
}

// Replaces any loaded source and ticks every profile of the text, so nothing is left to choose. It
// shows no total and does not change allcounter; the count is only returned.
int TProfileImport::ImportXMLFromString(const QByteArray& Text) {
    Discard();
    XMLContents = std::make_unique<IXMLDomDocument>();
    XMLContents->loadXML(Text);
    Names.clear();
    Checked.clear();
    const std::unique_ptr<IXMLDomNodeList> profiles = XMLContents->selectNodes("Profile");
    for (const IXMLDomNode* node : *profiles) {
        Names << QString::fromUtf8(EntityDecodeA(node->getAttribute("Name"), false));
        Checked << true;
    }
    return ImportCheckedXML();
}

// Despite the name the source may be of any format: a non-empty xmlstring is imported directly,
// otherwise the file named on the command line is prepared, ticked in full and imported.
void ImportIni(TFSyncMain& Main, const QByteArray& xmlstring, bool CanUpdateGUI,
               const std::function<void()>& AfterImport) {
    if (!SettingsAreIniFile()) return;
    {
        TProfileImport import(Main);
        if (!xmlstring.isEmpty()) {
            import.ImportXMLFromString(xmlstring);
        } else if (import.PrepareImport(Main.parImportFile)) {
            import.CheckAll(true);
            import.btOKClick(false);
            Main.parImportFile.clear();
        }
    }
    // The import object and the sources it holds are already gone at this point. The callback runs
    // even when nothing was imported.
    if (CanUpdateGUI && AfterImport) AfterImport();
}

// True means that a switch was present and has been dealt with, whether or not the work succeeded.
bool HandleCommandLineImportExport(TFSyncMain& Main, const QStringList* ProfileRows,
                                   const std::function<void()>& AfterImport) {
    bool any = false;
    // Each switch is carried out once, whichever of the window and the deferred start comes first.
    if (!Main.parImportFile.isEmpty()) {
        any = true;
        ImportIni(Main, QByteArray(), true, AfterImport);
        // ImportIni leaves the name in place when the settings are not an INI file or the file
        // cannot be prepared. Clearing it here keeps a second call from trying again.
        Main.parImportFile.clear();
    }
    if (!Main.parExportRightPaths.isEmpty()) {
        any = true;
        // The caller may pass the rows it has; a null pointer stands for the stored profile names.
        const QStringList names = ProfileRows ? *ProfileRows : Main.StoredProfileNames();
        ExportRightPaths(Main, names, Main.parExportRightPaths);
        Main.parExportRightPaths.clear();
    }
    return any;
}
