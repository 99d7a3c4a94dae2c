// The two concrete folder trees. TDhCheckFolderW lists this machine's folders: one root folder,
// or without one the fixed layout of desktop, computer ("/" and the mounted volumes), network
// (the desktop's network mounts), "Internet-Favoriten" and the documents folder. Hidden folders
// are dot folders; links to folders are not listed (a side is never walked through a link).
// TDhCheckFolderFTP lists a remote side through the profile's remote walker while the shared
// progress dialog shows the folder being read and lets the user cancel.
//
// Failure contract: a folder that cannot be listed leaves its node without (new) children; a
// local root folder that cannot be found or made leaves the tree empty.
#pragma once

#include "ui/folder_tree.h"

#include <QStringList>

class tZQFolderTraverse;
class tSyncProfilePrep;

class TDhCheckFolderW : public TDhCheckFolderBase {
public:
    explicit TDhCheckFolderW(QWidget* Parent = nullptr);

    void InitializeComponent() override;
    void AddSubNodesWithNode(TdhcTreeNodeW* Node) override;
    QString GetDirectory(const TdhcTreeNodeW* Node) const override;
    QChar GetDelim() const override { return u'\\'; }
    // Loads the subfolders of Node's folder; true when one was added.
    bool EnumerateFolder(TdhcTreeNodeW* Node, bool RealFolder, bool AllFolder);

    // The fixed places of the layout without a root folder (tests point them at test folders).
    QString DesktopFolder;
    QString DocumentsFolder;
    QStringList ComputerVolumes;  // "/" and the mounted volumes
    QString NetworkFolder;        // where network shares are mounted

private:
    TdhcTreeNodeW* AddPathNode(TdhcTreeNodeW* Parent, const QString& Text, const QString& Path, bool Checkable);
};

class TDhCheckFolderFTP : public TDhCheckFolderBase {
public:
    explicit TDhCheckFolderFTP(QWidget* Parent = nullptr);

    tZQFolderTraverse* FTrav = nullptr;   // not owned
    tSyncProfilePrep* FProfile = nullptr; // not owned
    QStringList Paths;
    int FolderIconIdx = 1;
    QString BaseName;

    void InitializeComponent() override;
    void AddSubNodesWithNode(TdhcTreeNodeW* Node) override;
    QString GetDirectory(const TdhcTreeNodeW* Node) const override;
    QChar GetDelim() const override { return u'/'; }
    int GetPathID(const QString& Path);
    QString GetPathByID(int ID) const;
    // Lists the folders of P into N; true when a folder was added.
    bool EnumeratePath(const QString& P, TdhcTreeNodeW* N);
};
