// "Choose Online Folder": the folders of a remote side as a tree, read through the side's walker,
// with folder creation and a refresh that reads the server again when the tree came from the
// stored listing. ChooseRemoteFolder runs it for a start path and always gives the walker its base
// path back.
//
// GUI thread only. Failure contract: nothing raises; a tree that cannot be read keeps the start
// path.
#pragma once

#include "ui/base_form.h"

#include <QPushButton>
#include <QString>
#include <functional>

class TDhCheckFolderFTP;
class tZQFolderTraverse;
class tSyncProfilePrep;

class TFChooseFolder : public tZQForm {
public:
    explicit TFChooseFolder(QWidget* Parent = nullptr);

    TDhCheckFolderFTP* cfTree = nullptr;
    tSyncProfilePrep* Profile = nullptr;  // not owned
    QString OrigBasePath;
    QString Prefix;  // always empty
    QString Path;
    tZQFolderTraverse* Trav = nullptr;  // not owned
    bool DoBrowseLocally = false;

    QPushButton* btOK;
    QPushButton* btCancel;
    QPushButton* btCreateFolder;
    QPushButton* btRefresh;
    QPushButton* btBrowseLocally;

    // Creates and fills the tree; false when nothing could be read.
    bool PrepareTree();
    void btOKClick();
    void btRefreshClick();
    void btCreateFolderClick();
    void btBrowseLocallyClick();
    // The path of the selected node as OK gives it.
    QString SelectedPath() const;

    // Asks the name of a folder to create (tests answer it): the question in, the name out; false
    // when cancelled.
    std::function<bool(const QString& Question, QString& Name)> AskFolderName;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    // The walker behind a stored-listing walker, or the walker itself.
    tZQFolderTraverse* remoteTraverser() const;
};

// Runs the chooser on Traverser for StartPath: ChosenPath is the chosen folder, or StartPath when
// the dialog was cancelled or could not be filled; BrowseLocally tells that "Browse Locally" was
// pressed.
void ChooseRemoteFolder(tSyncProfilePrep* Profile, const QString& StartPath, tZQFolderTraverse* Traverser,
                        QString& ChosenPath, bool& BrowseLocally, bool ShowBrowseLocally);
// The chooser while it is open (tests act on it); none otherwise.
TFChooseFolder* OpenRemoteFolderChooser();
