// The selection levels of the files of one listed folder. Without a subfolder selection a file's
// level comes from the literal items forced into or out of the run: the file's own path is looked
// up in them, then the paths of its folder and of the folders above. Only the first lookup depends
// on the file's name, and it can only succeed where a literal item ends in that name; every other
// file of the folder gets the level its folder's path gives, which is asked once per folder rather
// than once per file. Folders, a subfolder selection, names holding a separator and the run log's
// file-list details (which name every lookup) always ask the selection itself.
//
// Failure contract: nothing here raises.
#pragma once

#include <QString>
#include <QStringList>

class tSyncSelection;

class TFolderSelectionLevels {
public:
    // The arguments the selection's SelectedLevel takes for every item of the folder Path.
    TFolderSelectionLevels(const tSyncSelection& Selection, const QString& Path, const QString& ThisLeftPath,
                           const QString& ThisRightPath, bool AdjustNamingRightToLeft, bool isRightSide,
                           bool ContainsBasePath);

    // The level SelectedLevel gives the item Name of the folder: 0, 1 or 2.
    int Level(const QString& Name, bool isFolder);

private:
    bool MayBeLiteralItem(const QString& Name) const;

    const tSyncSelection& Selection_;
    const QString Path_;
    const QString ThisLeftPath_;
    const QString ThisRightPath_;
    bool AdjustNamingRightToLeft_, isRightSide_, ContainsBasePath_;
    bool Shared_ = false;      // files whose name no literal item ends in share one level
    int SharedFileLevel_ = -1;  // that level once asked
    QStringList Literals_;     // the items forced in or out
};
