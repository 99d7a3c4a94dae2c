// tZQFolderTraverse: the one way every side of a run is read and changed, whatever it is (a local
// folder, a remote store, a listing kept in the file-list database or one made on the server).
// The preparation lists folders through it, the merge walk reads items from it, the copier, the run
// engine and the selection dialogs test, rename and delete single items through it.
//
// A listing hands out one item at a time in a DirType record owned through the caller's pointer
// variable: the walker allocates the record when the variable is null and it has an item to
// deliver, overwrites it for every further item, and FindClose frees it and nulls the variable. A
// walker holds one listing at a time and belongs to one thread.
//
// Paths inside the program use "/" (GetDelim); a "\" is an ordinary character of a local name.
//
// Failure contract: operations report failure by result (an OS-style code, a Boolean, a -1 size,
// a tRenameResult) and keep the cause in InOutRes and ErrorMsg. An operation a walker does not
// provide raises EAbstractError.
#pragma once

#include "filesystem/dir_entry.h"
#include "foundation/md5_utils.h"
#include "platform/file_api.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

using PDirType = DirType*;

enum tRenameResult { rrOK = 0, rrDestExists = 1, rrSourceLocked = 2, rrOtherError = 3 };

// Raised for the whole of FindTopmostValidPath's probing; a back-end that would otherwise report a
// redirect of a probed folder stays quiet while it is set.
extern std::atomic<bool> FindingTopmostValidPath;

class tZQFolderTraverse {
public:
    tZQFolderTraverse() = default;
    virtual ~tZQFolderTraverse() = default;
    tZQFolderTraverse(const tZQFolderTraverse&) = delete;
    tZQFolderTraverse& operator=(const tZQFolderTraverse&) = delete;

    QString CurrentDir;
    int64_t InOutRes = 0;          // result code of the latest operation, 0 = success
    bool AutoDetectVax = false;    // set around the preparation's folder-existence checks
    bool CacheReadAllowed = false; // a cache walker may answer listings from the database
    bool VaxMode = false;          // remote walkers: the server uses VMS-style paths
    int32_t UsingBlockSize = 0;    // remote walkers: sizes are rounded to this block size
    QString ErrorMsg;              // text of the latest error
    QString LastUploadedFile;
    QString BasePath;              // base folder of the side this walker serves
    bool CacheUsed = false;        // the latest listing came from the database
    uint32_t LastFileAttributes = 0;  // learned by the latest FileExists (16 = folder)
    bool DetectHardLinks = false;  // fill link count, file index and device into listed items

    // ---- Operations, in slot order.

    // 0 when the folder can be entered, else the OS error code.
    virtual int32_t ChDir(const QString& Path) = 0;
    virtual bool DirectoryExists(const QString& Path, bool NoCache) = 0;
    // True only for an existing file; see LastFileAttributes.
    virtual bool FileExists(const QString& Path, bool NeedToKnowIfIsDirectoryViaLastFileAttributes,
                            int32_t Retries) = 0;
    // -1 missing, -2 a folder.
    virtual int64_t FileSize(const QString& Path, int32_t Retries) = 0;
    // The sizes of these files are asked next, one after another: a walker whose every enquiry is a
    // call of its own may learn them all at once, until EndSizeChecks. The others ignore it.
    virtual void PrepareSizeChecks(const QStringList& Paths) { (void)Paths; }
    virtual void EndSizeChecks() {}
    // 0 when an item was delivered into F; 18 when there is none, 2 or 3 when the folder is missing.
    virtual int32_t FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool ForceFreshRead,
                              bool ServerBaseHasBeenHandled, bool PrepareRecursive, uint32_t MaxAttempts,
                              uint32_t Attempt) = 0;
    virtual int32_t FindNext(PDirType& F) = 0;
    // Ends the listing, frees the record and nulls F; also after a FindFirst that delivered nothing.
    virtual void FindClose(PDirType& F) = 0;
    // Asks a walker that can fetch named items directly for these only; the others ignore it.
    virtual bool ReadSomeSpecificFiles(const QByteArray& theItems, bool ClearBuffers, bool AllFilesAreLate);
    virtual bool ReadSomeSpecificFiles(const QStringList& theItems, bool ClearBuffers, bool AllFilesAreLate);
    virtual bool HandleFindClose(intptr_t hFindFile) = 0;
    // The time and size the store recorded for the latest upload; false when none is known.
    virtual bool GetLastUploadedEffectiveFileTimeAndSize(TFileTime& theStamp, int64_t& theSize);
    virtual bool SettingTimeStamp(bool ShouldBeProbable);
    virtual void NotifyAborting();
    virtual bool CanResume() = 0;
    virtual bool CanRename() = 0;
    virtual bool CanRenameFolders();
    virtual bool CanDeleteFolders();
    virtual QChar GetDelim();
    virtual bool ShouldCheckEvenApparentlyAbsentFolders();
    virtual bool MakeSurePathExists(const QString& Path, int32_t& Counter, bool IncludesFileName,
                                    bool RaiseException);
    virtual tRenameResult RenameFolder(const QString& OldName, const QString& NewName) = 0;
    virtual tRenameResult RenameFile(const QString& OldName, const QString& NewName) = 0;
    virtual bool SwitchPassiveMode();
    virtual bool CanGetMD5();
    virtual TMD5 GetMD5(const QString& Path);
    virtual bool DeleteFile(const QString& urlpath, bool& ReallyExistedAndHasBeenDeleted) = 0;

    // The highest ancestor of path reached by entering one parent after another (path itself is
    // never tested). adjustoffset, when given, is a relative offset that follows the result: one
    // leading "../" is dropped for every step up, or the part left behind is put in front of it.
    QString FindTopmostValidPath(const QString& path, QString* adjustoffset);
};
