// The checkable folder tree: one node per folder, each with a state that joins the choice of the
// folder's own files (all, none, some) with the choice of its subfolders (none, some, all), drawn
// as one state image. Checking a node updates its ancestors and, for "all subfolders", its loaded
// descendants. Folders load one level at a time when a node is expanded or a path is looked up.
//
// Node paths: the local tree keeps POSIX paths ("/data/Pics"); the remote tree keeps the walker's
// "/" paths and reports them with "\" (GetDirectory). The checked-folder list text always uses "\".
//
// Case: the local tree compares names exactly (two folders that differ in case are two folders);
// the remote tree ignores case.
//
// A folder whose name holds a character that the list text cannot carry ("*", "?", "<", ">", "|"
// or "\") gets no check box; it takes part only through a parent chosen with all its subfolders.
//
// Failure contract: loading failures leave a node without (new) children; nothing here raises
// except InitializeComponent of a local tree without any folder to show.
#pragma once

#include <QIcon>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <functional>
#include <vector>

class TDhCheckFolderBase;

// State groups of the node states.
bool InAnySelectionGroup(int State);       // 5, 6, 8, 9, 10, 12, 13, 14
bool InSubfoldersSelectedGroup(int State); // 5, 8, 9, 10, 13, 14
bool InFilesSelectedGroup(int State);      // 2, 5, 6, 8, 12, 13, 14
bool InSomeFilesGroup(int State);          // 12, 13, 14
bool InAllSubfoldersGroup(int State);      // 5, 10, 14
bool InSomeSubfoldersGroup(int State);     // 8, 9, 13
// 12/13/14 -> 6/8/5; other states unchanged.
int AllFilesVariant(int State);
// 5/6/8 -> 14/12/13; other states unchanged.
int SomeFilesVariant(int State);

// True when a folder name can be written into a checked-folder list text.
bool NameFitsListText(const QString& Name);

// The 15 state pictures (index = state), drawn by the program; the legend reuses them.
const std::vector<QPixmap>& StateImages();
// The names the pictures are known by, in state order.
QStringList StateImageNames();

class TdhcTreeNodeW : public QTreeWidgetItem {
public:
    explicit TdhcTreeNodeW(const QString& Text);

    QString Files;       // names joined by "|" when some files are chosen; "|" alone: none
    QString SavedFiles;  // the last non-empty Files before a state change cleared it
    bool ObsoleteFilesFolder = false;
    QString DataPath;    // local tree: the folder's POSIX path; empty for nodes without folder data
    int PathID = 0;      // remote tree: 1-based number of the path in the tree's path list
    bool ChildrenLoaded = false;

    int StateIndex() const { return state_; }
    void SetStateIndex(int State);
    // The full path the tree's GetDirectory gives for the node's data.
    virtual QString GetPath() const;
    TDhCheckFolderBase* Tree() const;
    bool HasChildrenPresent() const;
    void SetHasChildrenPresent(bool Value);

    void SelectAllFiles();
    void SelectNoFiles();
    void SelectSomeFiles();
    void SelectAllSubfolders();
    void SelectNoSubfolders();
    bool AllFilesSelected() const;
    bool SomeFilesSelected() const;
    bool AllSubfoldersSelected() const;
    bool SomeSubfoldersSelected() const;
    // Files moves into SavedFiles (unless empty or "|") and is cleared.
    void KeepFiles();

private:
    int state_ = 1;
};

class TDhCheckFolderBase : public QTreeWidget {
public:
    explicit TDhCheckFolderBase(QWidget* Parent = nullptr);
    ~TDhCheckFolderBase() override;

    // ---- Settings
    QString FRootDir;       // root folder; empty = the whole folder hierarchy
    QString FRootDirLabel;  // caption of the root node; empty = the root folder
    bool IncludeSubfolders = false;
    bool StoreVolumeIndependent = false;
    bool ShowHiddenFolders = false;
    bool LabelClickSelectsFolder = false;
    bool CanCheckOnlyOne = false;
    bool SortFolders = true;
    QString InitialDir;
    QString CurDir;
    bool HideMyMusic = false;
    bool HideMyPictures = false;
    QStringList FHiddenFolders;  // folder paths never shown
    // May veto each folder about to be added: its name and its attributes (16 = folder, 2 = hidden).
    std::function<bool(const QString& Name, uint32_t Attr)> OnAddFolder;
    std::function<void(const QString&)> OnSelectFolder;
    std::function<void(const QString&)> OnChangeFolder;
    bool HasChanged() const { return FHasChanged; }
    bool IsFTP() const { return FisFTP; }
    int MinCheckLevel() const { return fMinCheckLevel; }
    TdhcTreeNodeW* LastCheckedNode() const { return fLastCheckedNode; }

    // ---- Nodes
    TdhcTreeNodeW* Node(int AbsoluteIndex) const;
    int NodeCount() const;
    int AbsoluteIndex(const TdhcTreeNodeW* N) const;
    static int Level(const QTreeWidgetItem* N);
    TdhcTreeNodeW* CurNode() const;
    std::vector<TdhcTreeNodeW*> AllNodes() const;

    // ---- Check states
    void CheckFolder(TdhcTreeNodeW* Node, bool WithSub, bool ParentCanIncludeAllSubfolders);
    void CheckParentFolder(TdhcTreeNodeW* Node, bool ParentCanIncludeAllSubfolders);
    void CheckSubFolder(TdhcTreeNodeW* Node, int wantState);
    void SetAllChecks();
    void ClearAllChecks();
    void ClearFileSelections();
    bool AllSelected() const;
    bool NoneSelected() const;
    void SelectMatchingFolders(TDhCheckFolderBase* Right);
    bool PathSelected(const QString& Path);
    int GetStateChecked() const;
    void SetStateChecked(int State);
    bool InternetFavoritesChecked() const;
    void SetInternetFavoritesChecked(bool Value);
    // The user's toggle of a node (click on its state image, space key).
    void ProofStates(TdhcTreeNodeW* Node);

    // ---- Paths
    // The node's path ("" for a node without folder data).
    virtual QString GetNodePath(const TdhcTreeNodeW* Node) const;
    // The node's path as the checked-folder list writes it ("\" separators).
    QString NodeEntryPath(const TdhcTreeNodeW* Node) const;
    virtual QString GetDirectory(const TdhcTreeNodeW* Node) const = 0;
    virtual QChar GetDelim() const = 0;
    virtual bool ExploreNetwork() { return false; }
    // Absolute index of the node for Path ("\" form or the tree's own form), or -1.
    int FindNodeInTreeView(const QString& Path, bool CanCreate, bool FindParentIfCollapsed);
    int FindNodeInTreeView(TdhcTreeNodeW* StartNode, const QString& Path, bool FindParentIfCollapsed, bool CanCreate);
    void SetInitialDir(const QString& Path);
    void RefreshRetaining();
    void ReCreatePathInTree(const QString& Path, TdhcTreeNodeW* Node, bool Visible);
    // Collapses the first child of the first node with everything below it, then opens that child
    // and the first node again.
    void DefaultCollapsing();

    // ---- The checked-folder list text
    QStringList BuildCheckedFolderList() const;
    void ApplyCheckedFolderList(const QStringList& Value);
    QStringList CheckedFolderList() const { return BuildCheckedFolderList(); }
    int CheckedFolderCount() const { return BuildCheckedFolderList().size(); }
    // The message shown when a network path of the list cannot be opened (tests read it).
    QString LastEntriesMissingMessage;

    // ---- Building
    virtual void InitializeComponent() = 0;
    virtual void ResetComponent(bool ClearLists);
    // Loads the node's children when they are not loaded yet.
    virtual void AddSubNodesWithNode(TdhcTreeNodeW* Node) = 0;
    // A new child of Parent (nullptr: top level) in its initial state.
    TdhcTreeNodeW* AddFolderNode(TdhcTreeNodeW* Parent, const QString& Text, bool Checkable);
    void SortChildren(TdhcTreeNodeW* Parent);
    void SetCheckBoxes(bool Value);
    bool CheckBoxes() const { return fCheckBoxes; }
    // The picture drawn right of every node's state image (none: the state image alone).
    void SetFolderIcon(const QIcon& Icon);
    QIcon FolderIcon() const { return fFolderIcon; }

    // ---- Expanding
    // A node asked to open while another one is loading waits for the pending-expand timer (100
    // ms, with the hourglass cursor), which opens it once the loading is over.
    bool Loading() const { return fLoading; }
    TdhcTreeNodeW* NodeToExpand() const;
    const QTimer& PendingExpandTimer() const { return fTimer; }
    // What the timer does when it fires.
    void ExpandPendingNode();

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    bool OnStateImage(TdhcTreeNodeW* Node, const QPoint& Pos) const;
    void UpdateNodeImage(TdhcTreeNodeW* Node);
    void Clicked(TdhcTreeNodeW* Node, bool OnImage);
    Qt::CaseSensitivity NameCase() const { return FisFTP ? Qt::CaseInsensitive : Qt::CaseSensitive; }

    bool FisFTP = false;
    bool FHasChanged = false;
    bool fFirstRead = true;
    bool fCanExpand = true;
    bool fOnLabel = false;
    bool fCheckBoxes = true;
    int fMinCheckLevel = 1;
    TdhcTreeNodeW* fCurNode = nullptr;
    TdhcTreeNodeW* fLastCheckedNode = nullptr;
    TdhcTreeNodeW* fPressedNode = nullptr;
    int fSelectionChanges = 0;
    bool fBuilding = false;
    bool fLoading = false;
    QTimer fTimer;
    QPersistentModelIndex fNodeToExpand;  // follows the node, and lets go when it is deleted
    bool fPendingCursor = false;
    QIcon fFolderIcon;
    std::vector<QIcon> fComposedImages;  // per state + 1 (index 0: no state image)

private:
    void Expanding(TdhcTreeNodeW* Node);
    void DropPendingNode();

    friend class TdhcTreeNodeW;
};

using TDhCheckFolderWBase = TDhCheckFolderBase;
