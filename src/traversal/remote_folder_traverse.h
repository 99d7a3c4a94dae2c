// The remote walker and its protocol back-end, as the layers above reach them: the walker of a side
// that lies on remote storage (FTP, SFTP, WebDAV, S3 and the others) owns one back-end, which
// speaks the protocol; the walker adds server paths, character sets and folder creation. The
// remote layer implements both; the run engine finds the walker behind a side's walker
// (FindRemoteWalker) and calls what is declared here.
//
// Failure contract: the back-end's operations raise on failure (the exception's message says why);
// FTPMakeSurePathExists raises only when asked to, else it answers false.
#pragma once

#include "traversal/folder_traverse.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class TdmSyncFTP_Base {
public:
    virtual ~TdmSyncFTP_Base() = default;
    // Makes Folder (a full server path in the server's encoding) the current folder.
    virtual void FTPChangeDir(const QByteArray& Folder) = 0;
    // Removes the folder Name (server encoding) from the current folder.
    virtual void FTPRemoveDir(const QByteArray& Name) = 0;
};

class tZQFTPFolderTraverse : public tZQFolderTraverse {
public:
    // The back-end; the walker owns it.
    TdmSyncFTP_Base* dmSyncFTP = nullptr;

    // Makes every missing folder of APath (a URL; without its last element when IncludesFileName),
    // adding the folders made to Counter. True when the folder exists afterwards.
    virtual bool FTPMakeSurePathExists(const QString& APath, int32_t& Counter, bool IncludesFileName,
                                       bool RaiseException) = 0;
    // A walker path or URL as a full path on the server.
    virtual QString CompleteFTPPath(const QString& Path) = 0;
    // A name or path in the server's character set.
    virtual QByteArray WideToFTPCharSet(const QString& a) = 0;
};
