// tZQFTPFolderTraverse: the walker of a remote side. Besides the walker interface it answers
// for the back-end it owns (whether the store renames items, keeps a trash of its own, is still
// connected) and offers the operations the run engine needs on single remote items beyond the
// interface: a rename that also sets the item's time stamps, making a folder path, and the server
// form of a path. The protocol walkers implement it; the run engine reaches one through
// FindRemoteWalker, and the protocol back-end (TdmSyncFTP_Base) through the walker.
//
// Paths are the server paths or URLs the walker was given; '/' is the separator.
//
// Failure contract: RenameFileEx answers false with the reason in ErrorMsg; FTPMakeSurePathExists
// answers false, or raises when RaiseException is set; DeleteFile keeps the reason of a failed
// delete in LastFTPError. The capability questions never raise. The back-end's operations raise
// on failure, the exception's message saying why.
#pragma once

#include "traversal/folder_traverse.h"
#include "traversal/ftp_backend.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <mutex>

class tSyncProfileBase;
class TFileCopyClass;
class QIODevice;

class tZQFTPFolderTraverse : public tZQFolderTraverse {
public:
    // The text of the last failed delete.
    QString LastFTPError;
    // The size and last-write time (UTC) of the item the latest FileExists or DirectoryExists found;
    // a caller resets them before it asks (size -1, the time now).
    int64_t LastSize = -1;
    TFileTime LastTime = 0;
    // The back-end; the walker owns it.
    TdmSyncFTP_Base* dmSyncFTP = nullptr;
    // The latest status text of the back-end, and whether it changed since it was last shown.
    // A walk in a worker thread writes them while the thread that attends it shows them: both
    // sides go through StatusTextLock (SetStatusText, TakeChangedStatusText).
    QString FTPStatusText;
    bool FTPStatusChanged = false;
    mutable std::mutex StatusTextLock;
    // Keeps Text (cut to 255 characters) as the changed status text; any thread.
    void SetStatusText(const QString& Text);
    // The status text when it changed since it was last taken (the change is then taken); any
    // thread. False, and Text untouched, when nothing changed.
    bool TakeChangedStatusText(QString& Text);
    // A listing request to the back-end is running.
    bool InListDirectory = false;

    // ---- What the back-end asks of the run that owns its walker. A walker without a run answers
    // as below: no profile, not aborting, attended, nowhere to put a message.

    // The running profile (its listing command and its known remote folders), or nullptr.
    virtual tSyncProfileBase* RunProfile() { return nullptr; }
    // The back-end's status text, for the copier's or the profile's status line.
    virtual void BackendStatus(const QString& Text, bool CanProcessMessages);
    // Transfer progress: the start (resumed at a byte) and the bytes done so far.
    virtual void BackendWorkBegin(int64_t ResumedAt) { (void)ResumedAt; }
    virtual void BackendWork(int64_t WorkCount, int64_t ResumedFrom, bool CanProcessMessages) {
        (void)WorkCount, (void)ResumedFrom, (void)CanProcessMessages;
    }
    virtual bool RunAborting() { return false; }
    // Nobody watches the run: no question may be put to anyone.
    virtual bool RunUnattended() { return false; }
    // The reason the run could not start, for its report.
    virtual void SetNotStartedMsg(const QString& Msg) { (void)Msg; }
    // Tells the run how a person accepts the server identity just refused (see KnownServerAcceptHint).
    virtual void SetAcceptHint(const QString& Hint) { (void)Hint; }
    // Forgets the run's list of known remote folders.
    virtual void ClearKnownRemoteFolders() {}

    // The back-end can rename and move items.
    virtual bool FTPCanRename() = 0;
    // The back-end keeps deleted items in a trash of its own, reached by renaming into it.
    virtual bool FTPHasTrash() = 0;
    // The back-end's connection is still up.
    virtual bool FTPConnected() = 0;
    // Checks the back-end's connection and re-establishes it when it was lost: whether it is up
    // afterwards. A walker that cannot reconnect answers whether it is still connected.
    virtual bool CheckConnection() { return FTPConnected(); }

    // Makes the missing folders of APath (without its last component when IncludesFileName);
    // Counter grows by one per folder made. True when the folder exists afterwards.
    virtual bool FTPMakeSurePathExists(const QString& APath, int32_t& Counter, bool IncludesFileName,
                                       bool RaiseException) = 0;
    // Renames or moves one item (a bare toName stays in fromName's folder) and, where the store
    // allows it, gives it the time stamps (either may be nullptr). Never replaces an existing item.
    virtual bool RenameFileEx(const QString& fromName, const QString& toName, const TFileTime* settimestamp,
                              const TFileTime* creationtimestamp) = 0;
    // A walker path or URL as a full path on the server.
    virtual QString CompleteFTPPath(const QString& Path) = 0;
    // A name or path in the server's character set.
    virtual QByteArray WideToFTPCharSet(const QString& a) = 0;

    // ---- Moving single files between the local computer and the store.

    // The size the transfer in progress is expected to have, and whether it is the first or the
    // second half of a copy between two remote sides (for its progress).
    int64_t TheFileSize = 0;
    bool FirstHalf = false, SecondHalf = false;
    // Put before the walker's progress texts ("Verifying <name>").
    QString FTPProgressTextStartsWith;

    // Uploads the local file ASourceFile (or the stream ASource when it is given) to ADestFile.
    // CheckSize >= 0 is the size the result must have (0: not checked); Copier receives the
    // progress; AutoResume sends under a temporary name renamed at the end; the time stamps, when
    // given, go onto the result. Raises on failure (the EZQFTP family), the message saying why.
    virtual void ZQPut(const QString& ASourceFile, QIODevice* ASource, int64_t CheckSize, bool DestExists,
                       bool AVerifyAfterCopy, bool ARetryIfVerifyFails, TFileCopyClass* Copier,
                       const QString& ADestFile, bool AAppend, bool AutoResume, int64_t KnownIncompleteFileSize,
                       const TFileTime* TargetTimeStamp, const TFileTime* TargetCreationTimeStamp,
                       bool NeedEffectiveDestStamp);
    // Downloads ASourceFile into the local file ADestFile (overwriting it only with ACanOverwrite);
    // CheckSize >= 0 is the size the item must have (-1: not checked). Raises on failure.
    virtual void ZQGet(const QString& ASourceFile, const QString& ADestFile, int64_t CheckSize,
                       bool AVerifyAfterCopy, bool ARetryIfVerifyFails, TFileCopyClass* Copier, bool ACanOverwrite,
                       bool AResume, bool AutoResume, int64_t KnownIncompleteFileSize,
                       const TFileTime* TargetTimeStamp, const TFileTime* TargetCreationTimeStamp);
    // Downloads ASourceFile into the stream ADest (AResume: append to what it holds). Raises on
    // failure.
    virtual void ZQGet(const QString& ASourceFile, QIODevice* ADest, int64_t CheckSize, bool AVerifyAfterCopy,
                       bool ARetryIfVerifyFails, TFileCopyClass* Copier, bool AResume, bool AutoResume,
                       int64_t KnownIncompleteFileSize, const TFileTime* TargetTimeStamp,
                       const TFileTime* TargetCreationTimeStamp);
};
