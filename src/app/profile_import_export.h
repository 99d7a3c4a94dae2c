// Profile export and import as the main window carries them out: the export of ticked, selected or
// named profiles into an INI, CSV or XML file (DoExportProfiles), the list of stored right paths
// ("/EXPORTRIGHTPATHS="), and the import of profiles from such files or from an XML text
// (TProfileImport, the import dialog's work without its window; ImportIni). The per-profile formats
// belong to the profile class (profile/profile_export.h); this layer adds the file around them.
//
// The windows (the export options, the save and open dialogs, the overview's rows, the import
// dialog's check list) are reached through IProfileExportHost and the importer's hooks, which the
// window library installs; without them only the windowless callers work (a named profile into a
// given file, the command-line import).
//
// Every file is written whole to a temporary name and renamed over its target: a failed export
// leaves the earlier file as it was.
//
// GUI thread only. Failure contract: DoExportProfiles and ExportRightPaths never raise (a write
// failure gives the warning "Cannot write to file " + name and result 0); TProfileImport reports
// its failures itself (warnings, the exception reporter) and answers the counts.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TFSyncMain;
class TZQCustomINIFile;
class IXMLDomDocument;

// What the export options dialog decides (format 0 INI, 1 CSV, 2 XML).
struct TExportOptions {
    int Format = 0;
    bool SkipDefaultItems = true;
    bool WithDescriptions = true;
    bool WithTypes = true;
    bool WithDefaults = false;
    bool WithCategories = true;
};

// The window side of an export.
class IProfileExportHost {
public:
    virtual ~IProfileExportHost() = default;
    // Shows the export options dialog; false on Cancel.
    virtual bool AskExportOptions(TExportOptions& Options) = 0;
    // The file to write for the format's extension (".ini", ".csv", ".xml"); empty when cancelled.
    virtual QString AskExportFileName(const QString& Extension) = 0;
    // The profile rows of the overview in tree order whose selection (SelectedOnes) or check mark
    // is set; group rows never count.
    virtual QStringList ChosenProfileNames(bool SelectedOnes) = 0;
};

// The extension of an export format, with its dot.
QString ExportExtension(int Format);
// The XML document's 14 header lines, from "<?xml" to "   </Formats>".
QList<QByteArray> XMLExportHeaderLines();

// Exports ThisName, or else the profiles the host names, into ToThisFile (INI, no dialog) or into
// the file the host's dialogs choose. With TellUserResult the count is shown as "N profiles have
// been exported.". Answers the number of profiles written; 0 on cancel and on a failed write.
int DoExportProfiles(TFSyncMain& Main, IProfileExportHost* Host, bool SelectedOnes, const QString& ThisName,
                     const QString& ToThisFile, bool TellUserResult);

// Writes the stored right path of every profile of Names that can be read, one line each, into
// FileName. False when the file cannot be written (nothing is written then).
bool ExportRightPaths(TFSyncMain& Main, const QStringList& Names, const QString& FileName);

// The configuration is an INI file (importing needs one).
bool SettingsAreIniFile();

// The import dialog's work: one loaded source (INI, CSV or XML), the names it holds with their
// check marks, and the import of the checked ones into the program's configuration.
class TProfileImport {
public:
    explicit TProfileImport(TFSyncMain& Main);
    ~TProfileImport();
    TProfileImport(const TProfileImport&) = delete;
    TProfileImport& operator=(const TProfileImport&) = delete;

    // Loads the file by its extension and lists its names; true when at least one was found. A
    // file that cannot be read shows the reason as a warning and answers false.
    bool PrepareImport(const QString& fn);
    void ReadCSV(const QString& fn);
    void ReadXML(const QString& fn);
    // The names as a comma text of double-quoted names.
    void GetProfileNamesFromCSV(QString& Names) const;
    void GetProfileNamesFromXML(QString& Names) const;
    // Loads the XML text, checks every name and imports them; the count.
    int ImportXMLFromString(const QByteArray& Text);

    // The check list: one entry per name, in the order the source gives.
    QStringList Names;
    QList<bool> Checked;
    void CheckAll(bool On);
    // Imports the checked names. FromButton shows "N profiles have been imported."; otherwise the
    // count is added to allcounter. An exception goes to the exception reporter and answers false.
    bool btOKClick(bool FromButton);
    int allcounter = 0;

    // Called after an INI import with the profiles stored (the window rebuilds its list).
    std::function<void()> ProfilesChanged;

    // The loaded source, for tests and the dialog.
    const QStringList& CSVHeaders() const { return FCSVHeaders; }

private:
    void Discard();
    int ImportCheckedINI();
    int ImportCheckedCSV();
    int ImportCheckedXML();

    TFSyncMain& FMain;
    std::shared_ptr<TZQCustomINIFile> NewIni;
    QList<QStringList> CSVContents;
    QStringList FCSVHeaders;
    bool FHaveCSV = false;
    std::unique_ptr<IXMLDomDocument> XMLContents;
};

// Imports profiles in INI mode (nothing in registry mode): from xmlstring when it is not empty,
// else every profile of Main.parImportFile (which is then cleared). AfterImport runs with
// CanUpdateGUI (the window rebuilds its list).
void ImportIni(TFSyncMain& Main, const QByteArray& xmlstring, bool CanUpdateGUI,
               const std::function<void()>& AfterImport = nullptr);

// The deferred command-line work of "/IMPORT=" and "/EXPORTRIGHTPATHS=". ProfileRows names the
// profiles in list order (none: the stored profiles). True when there was such work.
bool HandleCommandLineImportExport(TFSyncMain& Main, const QStringList* ProfileRows = nullptr,
                                   const std::function<void()>& AfterImport = nullptr);
