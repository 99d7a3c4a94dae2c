// TFAdvSelectFiles: the dialog "Select Files" in which the user picks files of one folder of a
// profile. Both sides' copies of the folder are listed in one two-sided list, each file tagged with
// the sides it exists on. The result is a file selection text: "*" all files, "-" none, or the
// chosen names joined by "|".
//
// A folder whose files are all chosen may arrive with the text "*": then every row starts checked,
// so that OK keeps "*" (a list that started unchecked would turn the folder's files off).
//
// Failure contract: Go reports an exception in a warning and leaves Files unchanged.
#pragma once

#include "ui/base_form.h"

#include <QString>

class TMFileExplorerW;
class TZQButton;
class tZQFolderTraverse;
class tSyncProfilePrep;

class TFAdvSelectFiles : public tZQForm {
public:
    explicit TFAdvSelectFiles(QWidget* Parent = nullptr);

    TZQButton* btOK = nullptr;
    TZQButton* btCancel = nullptr;
    TZQButton* btAll = nullptr;
    TZQButton* btNone = nullptr;
    TZQButton* btMatching = nullptr;
    TZQButton* btRefresh = nullptr;
    TMFileExplorerW* lvFiles = nullptr;
    tSyncProfilePrep* Profile = nullptr;
    QString InitialFiles;
    QString LCP;

    // Shows the dialog for the relative folder Path (in "\" form) below LeftPath and RightPath;
    // Files is the selection text in and, after OK, out. Answers whether OK was chosen.
    bool Go(const QString& Path, const QString& LeftPath, const QString& RightPath, QString& Files,
            tSyncProfilePrep* AProfile, bool IncludeHidden, tZQFolderTraverse* Trav1, tZQFolderTraverse* Trav2);
    bool ShowItems();

    void btAllClick();
    void btNoneClick();
    void btMatchingClick();
    void btRefreshClick();
    bool lvFilesAddFile(const QString& Name, uint32_t Attr);

protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void Layout();
};

// The one instance the program keeps (created on first use).
TFAdvSelectFiles* FAdvSelectFiles();
