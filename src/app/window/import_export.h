// The main window's profile import, export and multi-edit commands: "Import Profiles...",
// "Export Checked Profiles...", "Export Selected Profiles..." and "Multi Edit Tool...". The window
// owns one TImportExportCommands, which makes the four actions, answers the export's questions
// (options dialog, file, the overview's rows) and carries out the commands.
//
// GUI thread only. Failure contract: the commands report their failures themselves (warnings, the
// exception reporter) and never raise.
#pragma once

#include "app/profile_import_export.h"

#include <QObject>
#include <QStringList>
#include <functional>

class QAction;
class TFSyncMainWindow;
class TFMultiEditTool;

class TImportExportCommands : public QObject, public IProfileExportHost {
public:
    explicit TImportExportCommands(TFSyncMainWindow& Window);
    ~TImportExportCommands() override;

    QAction* acImport;
    QAction* acExportChecked;
    QAction* acExportSelected;
    QAction* acMultiEditTool;

    void acImportExecute();
    void acExportCheckedExecute();
    void acExportSelectedExecute();
    void acMultiEditToolExecute();

    // ---- IProfileExportHost
    bool AskExportOptions(TExportOptions& Options) override;
    QString AskExportFileName(const QString& Extension) override;
    QStringList ChosenProfileNames(bool SelectedOnes) override;

    // The file dialogs (the desktop's own unless replaced): the files to import, and the file to
    // export into for an extension; empty when cancelled.
    std::function<QStringList()> OpenFileNames;
    std::function<QString(const QString& Extension)> SaveFileName;

    // The multi-edit tool, made on first use and kept.
    TFMultiEditTool* FME = nullptr;

private:
    TFSyncMainWindow& W;
};

// The deferred "/IMPORT=" and "/EXPORTRIGHTPATHS=" work with the window: the overview's rows name
// the profiles, and an import rebuilds the lists. True when there was such work.
bool HandleWindowCommandLineImportExport(TFSyncMainWindow& Window);
