/*
 * Fills the folder trees one level at a time. New nodes come from AddFolderNode and then get their
 * link to a folder: DataPath in the local tree, PathID, a number into Paths, in the remote one.
 * InitializeComponent drops the old nodes and builds the top levels; AddSubNodesWithNode lists a
 * node's folder later, with ChildrenLoaded stopping a second listing. Listings raise fBuilding and
 * fLoading and put the former values back, so they can run inside a build. The remote tree needs
 * FTrav before InitializeComponent and takes cancel requests from the shared progress dialog.
 */
#include "ui/folder_tree_loading.h"

#include "foundation/protocol_log.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/shell_folders.h"
#include "foundation/path_utils.h"
#include "prep/sync_profile_prep.h"
#include "traversal/ftp_backend.h"
#include "traversal/ftp_folder_traverse.h"
#include "traversal/folder_traverse.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

QDir::Filters FolderFilter(bool Hidden) {
    QDir::Filters f = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
    if (Hidden) f |= QDir::Hidden;
    return f;
}

// Costs one directory listing per added node. A missing or unreadable folder gives an empty list
// and counts as having no subfolders. FHiddenFolders and OnAddFolder are not applied here, so a
// node can look expandable until AddSubNodesWithNode finds nothing to show.
bool HasSubfolders(const QString& Path, bool Hidden) {
    return !QDir(Path).entryList(FolderFilter(Hidden)).isEmpty();
}

// "/" and "home" give "/home", not "//home"; the exact comparison with FHiddenFolders depends on
// such single slashes.
QString JoinPosix(const QString& Folder, const QString& Name) {
    return Folder.endsWith(u'/') ? Folder + Name : Folder + u'/' + Name;
}

}  // namespace

// ---- The local tree

TDhCheckFolderW::TDhCheckFolderW(QWidget* Parent) : TDhCheckFolderBase(Parent) {
    QString desk;
    if (GetDesktopShellFolder(desk)) DesktopFolder = desk;
    DocumentsFolder = GetMyDocumentsFolder();
    ComputerVolumes << QStringLiteral("/");
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes())
        if (v.isValid() && v.isReady() && v.rootPath() != QLatin1String("/")) ComputerVolumes << v.rootPath();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) NetworkFolder = QString::fromLocal8Bit(runtime) + QStringLiteral("/gvfs");
}

// An empty Path makes a node without folder data: it starts without the children mark and
// EnumerateFolder refuses it, so the caller must add its children and set the mark itself.
TdhcTreeNodeW* TDhCheckFolderW::AddPathNode(TdhcTreeNodeW* Parent, const QString& Text, const QString& Path,
                                            bool Checkable) {
    TdhcTreeNodeW* n = AddFolderNode(Parent, Text, Checkable);
    n->DataPath = Path;
    n->SetHasChildrenPresent(!Path.isEmpty() && HasSubfolders(Path, ShowHiddenFolders));
    return n;
}

void TDhCheckFolderW::InitializeComponent() {
    fBuilding = true;
    clear();
    if (HideMyMusic) {
        const QString music = XdgUserDir(QStringLiteral("MUSIC"));
        if (!music.isEmpty() && !FHiddenFolders.contains(music)) FHiddenFolders << music;
    }
    if (HideMyPictures) {
        const QString pictures = XdgUserDir(QStringLiteral("PICTURES"));
        if (!pictures.isEmpty() && !FHiddenFolders.contains(pictures)) FHiddenFolders << pictures;
    }
    if (!FRootDir.isEmpty()) {
        QString root = FRootDir;
        // "/data/" becomes "/data", while "/" alone must stay or the path would be empty.
        if (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
        if (!QFileInfo(root).isDir()) {
            if (AskQuestion(QStringLiteral("The folder does not exist. Would you like to create it?"), false, false, -1))
                QDir().mkpath(root);
            // The second test covers both a refused question and a failed mkpath. fBuilding has to
            // be lowered on this way out too.
            if (!QFileInfo(root).isDir()) {
                fBuilding = false;
                return;
            }
        }
        fMinCheckLevel = 0;
        TdhcTreeNodeW* n = AddPathNode(nullptr, FRootDirLabel.isEmpty() ? root : FRootDirLabel, root, true);
        n->SetStateIndex(1);
        // Loading comes before expanding, so the node already has ChildrenLoaded set when it
        // opens.
        EnumerateFolder(n, true, false);
        n->setExpanded(true);
    } else {
        TdhcTreeNodeW* desktop = AddPathNode(nullptr, QStringLiteral("Desktop"), QString(), false);
        TdhcTreeNodeW* computer = AddPathNode(desktop, QStringLiteral("Computer"), QString(), false);
        TdhcTreeNodeW* network = AddPathNode(desktop, QStringLiteral("Network"), QString(), false);
        computer->SetHasChildrenPresent(true);
        network->SetHasChildrenPresent(true);
        if (!CanCheckOnlyOne) AddPathNode(desktop, QStringLiteral("Internet-Favoriten"), QString(), true);
        if (!DocumentsFolder.isEmpty() && QFileInfo(DocumentsFolder).isDir()) {
            TdhcTreeNodeW* docs = AddPathNode(desktop, QFileInfo(DocumentsFolder).fileName(), DocumentsFolder, true);
            EnumerateFolder(docs, true, false);
        }
        // The network's first level: the mounted shares.
        if (!NetworkFolder.isEmpty() && QFileInfo(NetworkFolder).isDir())
            for (const QString& share : QDir(NetworkFolder).entryList(FolderFilter(true)))
                AddPathNode(network, share, JoinPosix(NetworkFolder, share), true);
        // The shares were added by hand, and the node has no DataPath to list. A share mounted
        // later appears only when the tree is built again.
        network->ChildrenLoaded = true;
        if (!DesktopFolder.isEmpty() && QFileInfo(DesktopFolder).isDir()) {
            desktop->DataPath.clear();
            // These folders are added in QDir::Name order and not passed through SortChildren, so
            // they stay below the fixed nodes.
            for (const QString& name : QDir(DesktopFolder).entryList(FolderFilter(ShowHiddenFolders), QDir::Name))
                AddPathNode(desktop, name, JoinPosix(DesktopFolder, name), true);
        }
        for (const QString& v : ComputerVolumes) AddPathNode(computer, v, v, true);
        computer->ChildrenLoaded = true;
        desktop->ChildrenLoaded = true;
        desktop->setExpanded(true);
        computer->setExpanded(true);
    }
    fBuilding = false;
    // The lookup needs the finished top levels and runs with fBuilding lowered.
    if (!InitialDir.isEmpty() && InitialDir != QLatin1String("/")) SetInitialDir(InitialDir);
}

// Both flags are ignored. ChildrenLoaded is set before the listing, so an empty or unreadable
// folder also counts as loaded; false means that no child was added, whatever the reason.
bool TDhCheckFolderW::EnumerateFolder(TdhcTreeNodeW* N, bool, bool) {
    if (!N || N->DataPath.isEmpty()) return false;
    N->ChildrenLoaded = true;
    // InitializeComponent calls this with fBuilding already true and goes on adding nodes
    // afterwards, so the old values are restored instead of false.
    const bool wasBuilding = fBuilding, wasLoading = fLoading;
    fBuilding = true;
    fLoading = true;
    bool added = false;
    for (const QString& name : QDir(N->DataPath).entryList(FolderFilter(ShowHiddenFolders))) {
        const QString path = JoinPosix(N->DataPath, name);
        if (FHiddenFolders.contains(path)) continue;
        // 0x10 marks a folder and 0x02 a hidden one: ".cache" is offered with 0x12, "Pics" with
        // 0x10.
        if (OnAddFolder && !OnAddFolder(name, name.startsWith(u'.') ? 0x12u : 0x10u)) continue;
        AddPathNode(N, name, path, true);
        added = true;
    }
    if (SortFolders) SortChildren(N);
    fBuilding = wasBuilding;
    fLoading = wasLoading;
    return added;
}

void TDhCheckFolderW::AddSubNodesWithNode(TdhcTreeNodeW* N) {
    if (!N || N->ChildrenLoaded || !N->HasChildrenPresent()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    EnumerateFolder(N, true, false);
    // Every subfolder may have been filtered out; without this the node would keep an expander
    // that opens nothing.
    if (N->childCount() == 0) N->SetHasChildrenPresent(false);
    QApplication::restoreOverrideCursor();
}

QString TDhCheckFolderW::GetDirectory(const TdhcTreeNodeW* N) const { return N ? N->DataPath : QString(); }

// ---- The remote tree

TDhCheckFolderFTP::TDhCheckFolderFTP(QWidget* Parent) : TDhCheckFolderBase(Parent) {
    FisFTP = true;
    // Every remote folder shows the desktop's folder picture beside its state image.
    SetFolderIcon(QFileIconProvider().icon(QAbstractFileIconProvider::Folder));
}

// Numbers start at 1, so the default PathID of 0 means no path: the first path is stored in
// Paths[0] and gets 1. Paths only grows between builds, which keeps the numbers in the nodes
// valid; removing or sorting entries would break them.
int TDhCheckFolderFTP::GetPathID(const QString& Path) {
    const int i = int(Paths.indexOf(Path));
    if (i >= 0) return i + 1;
    Paths << Path;
    return int(Paths.size());
}

QString TDhCheckFolderFTP::GetPathByID(int ID) const {
    return ID >= 1 && ID <= Paths.size() ? Paths[ID - 1] : QString();
}

QString TDhCheckFolderFTP::GetDirectory(const TdhcTreeNodeW* N) const {
    if (!N) return {};
    QString p = GetPathByID(N->PathID);
    // "/pub//data" becomes "\pub\data". The loop repeats because one pass over four backslashes
    // still leaves two.
    p.replace(u'/', u'\\');
    while (p.contains(QLatin1String("\\\\"))) p.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    return p;
}

namespace {

// A text containing "://" is returned untouched, since reducing it would damage the scheme.
QString ReduceSlashes(QString s) {
    if (s.contains(QLatin1String("://"))) return s;
    while (s.contains(QLatin1String("//"))) s.replace(QLatin1String("//"), QLatin1String("/"));
    return s;
}

}  // namespace

void TDhCheckFolderFTP::InitializeComponent() {
    fBuilding = true;
    clear();
    // Cleared together with the nodes, because their PathID values point into this list.
    Paths.clear();
    fMinCheckLevel = 0;
    if (!FTrav) {
        fBuilding = false;
        return;
    }
    BaseName = StripPathRoot(FTrav->BasePath);
    if (BaseName.isEmpty()) BaseName = QStringLiteral("/");
    if (ThreadLogActive())
        ThreadLog.Writeln(QStringLiteral("FTP Checkfolderlist, BaseName=") + BaseName + QStringLiteral(" from ") + FTrav->BasePath);
    TdhcTreeNodeW* root = AddFolderNode(nullptr, BaseName, true);
    root->PathID = GetPathID(BaseName);
    root->SetStateIndex(1);
    // The empty path stands for BaseName; AddSubNodesWithNode never passes one.
    EnumeratePath(QString(), root);
    root->setExpanded(true);
    fBuilding = false;
    if (TFProgress* pr = FProgress()) pr->SetCanceling(false);
}

bool TDhCheckFolderFTP::EnumeratePath(const QString& P, TdhcTreeNodeW* N) {
    if (!FTrav || !N) return false;
    // Lets a click on Cancel arrive before the next remote request. A cancel seen here leaves the
    // node as it was.
    QApplication::processEvents();
    TFProgress* pr = FProgress();
    if (pr && pr->Visible() && pr->Canceling()) {
        fCanExpand = false;
        return false;
    }
    if (pr && pr->Visible()) pr->UpdateMsg(QStringLiteral("Reading folders ... ") + P);
    // S ends in one slash: "pub/a" gives "/pub/a/", and an empty P with BaseName "/" gives "//",
    // reduced to "/".
    QString S = P.isEmpty() ? BaseName + u'/' : (P.startsWith(u'/') ? P : u'/' + P) + u'/';
    S = ReduceSlashes(S);
    const bool log = ThreadLogActive();
    if (log) ThreadLog.Writeln(QStringLiteral("Enumerating path ") + P + QStringLiteral(" -> ") + S + QStringLiteral("  FTrav.BasePath=") + FTrav->BasePath);
    const bool wasLoading = fLoading;
    fLoading = true;
    PDirType F = nullptr;
    int32_t res = FTrav->FindFirst(S + u'*', 0x10, F, P.isEmpty(), false, false, 2, 1);
    if (log) ThreadLog.Writeln(QStringLiteral("Enumerating path ") + P + QStringLiteral(" -> ") + S + QStringLiteral(" FindFirstRes=") + QString::number(res));
    const bool wasBuilding = fBuilding;
    fBuilding = true;
    bool added = false;
    while (res == 0 && F) {
        // The folder bit is tested again for each entry, so files in the listing add no nodes.
        if ((F->Attr & 0x10) != 0 && F->Name != QLatin1String(".") && F->Name != QLatin1String("..")) {
            const QString child = ReduceSlashes(S + u'/' + F->Name);
            if (log) ThreadLog.Writeln(QStringLiteral("Storing path ") + child);
            TdhcTreeNodeW* c = AddFolderNode(N, F->Name, true);
            c->PathID = GetPathID(child);
            // Assumed without asking, since finding out would take a remote listing per folder.
            // The mark is removed when the folder's own listing turns out empty.
            c->SetHasChildrenPresent(true);
            added = true;
        }
        if (pr && pr->Visible() && pr->Canceling()) break;
        res = FTrav->FindNext(F);
    }
    FTrav->FindClose(F);
    N->ChildrenLoaded = !(pr && pr->Canceling());
    if (N->childCount() == 0 && N->ChildrenLoaded) N->SetHasChildrenPresent(false);
    if (SortFolders) SortChildren(N);
    fBuilding = wasBuilding;
    fLoading = wasLoading;
    return added;
}

void TDhCheckFolderFTP::AddSubNodesWithNode(TdhcTreeNodeW* N) {
    // A listing only appends, so a node that already has children must not be listed again or they
    // would appear twice.
    if (!N || N->ChildrenLoaded || N->childCount() > 0) return;
    const QString path = GetPathByID(N->PathID);
    if (path.isEmpty()) return;
    TFProgress* pr = FProgress();
    // Only a dialog started here is stopped here; one that was already visible belongs to the
    // caller.
    const bool showHere = pr && !pr->Visible();
    if (showHere) pr->StartMsg(QStringLiteral("Reading folders"), true, QStringLiteral("Reading folders"));
    EnumeratePath(path, N);
    if (pr && pr->Canceling()) {
        // A cancelled listing: the node stays unloaded, so the next expansion lists it again.
        pr->SetCanceling(false);
        // Removes the partial result from the end, so the remaining indexes stay valid. takeChild
        // hands over ownership, hence the delete. The paths stay in Paths and get the same numbers
        // next time.
        for (int i = N->childCount() - 1; i >= 0; --i) delete N->takeChild(i);
        N->ChildrenLoaded = false;
        N->SetHasChildrenPresent(true);
        if (FProfile) FProfile->Aborted = 0;
        // A null FTrav or another kind of walker skips the recovery. Exceptions end here because
        // loading must not raise, and the node has already been reset.
        if (auto* ftp = dynamic_cast<tZQFTPFolderTraverse*>(FTrav); ftp && ftp->dmSyncFTP) {
            try {
                ftp->dmSyncFTP->SetFTPTimeout(20000);
                ftp->dmSyncFTP->FTPRecover();
            } catch (...) {
            }
        }
    }
    if (showHere) pr->Stop();
}
