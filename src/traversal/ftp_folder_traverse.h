// tZQFTPFolderTraverse: the walker of a remote side. Besides the walker interface it answers
// for the back-end it owns (whether the store renames items, keeps a trash of its own, is still
// connected) and offers the two operations the run engine needs on single remote items beyond
// the interface: a rename that also sets the item's time stamps, and making a folder path. The
// protocol walkers implement it; the run engine reaches one through FindRemoteWalker.
//
// Paths are the server paths or URLs the walker was given; '/' is the separator.
//
// Failure contract: RenameFileEx answers false with the reason in ErrorMsg; FTPMakeSurePathExists
// answers false, or raises when RaiseException is set; DeleteFile keeps the reason of a failed
// delete in LastFTPError. The capability questions never raise.
#pragma once

#include "traversal/folder_traverse.h"

#include <QString>
#include <cstdint>

class tZQFTPFolderTraverse : public tZQFolderTraverse {
public:
    // The text of the last failed delete.
    QString LastFTPError;

    // The back-end can rename and move items.
    virtual bool FTPCanRename() = 0;
    // The back-end keeps deleted items in a trash of its own, reached by renaming into it.
    virtual bool FTPHasTrash() = 0;
    // The back-end's connection is still up.
    virtual bool FTPConnected() = 0;

    // Makes the missing folders of APath (without its last component when IncludesFileName);
    // Counter grows by one per folder made. True when the folder exists afterwards.
    virtual bool FTPMakeSurePathExists(const QString& APath, int32_t& Counter, bool IncludesFileName,
                                       bool RaiseException) = 0;
    // Renames or moves one item (a bare toName stays in fromName's folder) and, where the store
    // allows it, gives it the time stamps (either may be nullptr). Never replaces an existing item.
    virtual bool RenameFileEx(const QString& fromName, const QString& toName, const TFileTime* settimestamp,
                              const TFileTime* creationtimestamp) = 0;
};
