// TFAdvSelectItems: the dialog "Select Items To Synchronize". One checkable folder tree per side
// (a remote side's through the profile's remote walker), started from the profile's subfolder
// selection text and giving a new one: "*" for everything, otherwise the left tree's checked-folder
// list, "/", the right tree's, each as a comma text. Files of a folder are chosen through the file
// selection dialog from the trees' context menus.
//
// Failure contract: PrepareShow answers false when the walkers of a remote side cannot be made
// (the dialog is then not shown); a side whose folders cannot be read is hidden; errors while
// applying the starting text are ignored.
#pragma once

#include "profile/selection_text.h"
#include "ui/base_form.h"

#include <QString>
#include <QStringList>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QFrame;
class TZQButton;
class TDhCheckFolderBase;
class TdhcTreeNodeW;
class tSyncProfilePrep;
class TFAdvSelectFiles;

class TFAdvSelectItems : public tZQForm {
public:
    explicit TFAdvSelectItems(QWidget* Parent = nullptr);
    ~TFAdvSelectItems() override;

    // One popup menu of a tree with its items.
    struct TTreeMenu {
        QMenu* Menu = nullptr;
        QAction* miWhichFolder = nullptr;
        QAction* AllFiles = nullptr;
        QAction* SelectFiles = nullptr;
        QAction* NoFiles = nullptr;
        QAction* AllSubfolders = nullptr;
        QAction* SelectedSubfolders = nullptr;
        QAction* NoSubfolders = nullptr;
        QAction* NormalFolder = nullptr;
        QAction* ObsoleteFilesFolder = nullptr;
    };

    QFrame* ElPanel1 = nullptr;
    QLabel* Label2 = nullptr;
    QCheckBox* cbSubfolders = nullptr;
    QLabel* lbLeftPath = nullptr;
    QLineEdit* edLeftPath = nullptr;
    TZQButton* btLeftPath = nullptr;
    QLabel* lbRightPath = nullptr;
    QLineEdit* edRightPath = nullptr;
    TZQButton* btRightPath = nullptr;
    QLabel* lbLegend = nullptr;
    QList<QLabel*> LegendPictures;
    QList<QLabel*> LegendLabels;
    TZQButton* btAll = nullptr;
    TZQButton* btNone = nullptr;
    TZQButton* btResetFiles = nullptr;
    TZQButton* btMatchingFolders = nullptr;
    TZQButton* btRefresh = nullptr;
    TZQButton* btOK = nullptr;
    TZQButton* btCancel = nullptr;
    TTreeMenu pmLeftTreeViewMenu, pmRightTreeViewMenu;

    TDhCheckFolderBase* cfLeft = nullptr;
    TDhCheckFolderBase* cfRight = nullptr;
    tSyncProfilePrep* Profile = nullptr;
    QString InitialSelections;
    bool LeftIsFTP = false, RightIsFTP = false;
    // Makes the profile's walkers for remote sides; by default the profile's MakeTraversers.
    std::function<bool(tSyncProfilePrep&)> MakeWalkers;
    // The file dialog used by "Selected Files..." (by default the program's one instance).
    TFAdvSelectFiles* FileDialog = nullptr;

    bool PrepareShow();
    QString GetItems() const;
    void CleanUp();
    void RefreshFolders();
    void PutOldItems(const QString& S);
    bool CreateTrees();
    void UpdateTreeMenu(TDhCheckFolderBase* Tree, TTreeMenu& M);
    void FormResize();
    // Keeps the least size the first resize of any instance found (raised to the last overlap
    // repair's size) for the rest of the program's life.
    void FormCanResize(int& NewWidth, int& NewHeight) override;
    // That least size; invalid until the first resize.
    static QSize LifelongMinimum;

    void cbSubfoldersClick();
    void btAllClick();
    void btNoneClick();
    void btResetFilesClick();
    void btMatchingFoldersClick();
    void btRefreshClick();
    void btOKClick();
    void AllFilesClick(TDhCheckFolderBase* Tree);
    void SelectFilesClick(TDhCheckFolderBase* Tree);
    void NoFilesClick(TDhCheckFolderBase* Tree);
    void AllSubfoldersClick(TDhCheckFolderBase* Tree);
    void NoSubfoldersClick(TDhCheckFolderBase* Tree);
    void NormalFolderClick(TDhCheckFolderBase* Tree);
    void ObsoleteFilesFolderClick(TDhCheckFolderBase* Tree);

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    TTreeMenu MakeMenu(bool Left);
    void SetUpTree(TDhCheckFolderBase* Tree, bool Left);
    bool ReadSide(bool Left);
    TTreeMenu& MenuOf(TDhCheckFolderBase* Tree) { return Tree == cfLeft ? pmLeftTreeViewMenu : pmRightTreeViewMenu; }
};
