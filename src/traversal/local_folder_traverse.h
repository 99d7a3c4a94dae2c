// tZQWindowsFolderTraverse: the walker of a local side (a folder of this machine or of a mounted
// share). Listings come from the long-path find helpers; hard-link data from the file's identity.
//
// Failure contract: nothing here raises, except MakeSurePathExists and GetMD5, which a local side
// does not provide (EAbstractError).
#pragma once

#include "foundation/long_path.h"
#include "traversal/folder_traverse.h"

class tZQWindowsFolderTraverse : public tZQFolderTraverse {
public:
    ~tZQWindowsFolderTraverse() override;

    TSearchRecW SR;         // the OS search of the listing in progress
    QString FindingPath;    // the folder being listed
    bool FindingPathOK = false;  // FindingPath names one folder (no wildcard): links are counted

    // Does not change the process's working folder (all threads share it): tells whether the
    // folder could be entered.
    int32_t ChDir(const QString& Path) override;
    bool DirectoryExists(const QString& Path, bool NoCache) override;
    bool FileExists(const QString& Path, bool NeedToKnowIfIsDirectoryViaLastFileAttributes,
                    int32_t Retries) override;
    int64_t FileSize(const QString& Path, int32_t Retries) override;
    int32_t FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool ForceFreshRead,
                      bool ServerBaseHasBeenHandled, bool PrepareRecursive, uint32_t MaxAttempts,
                      uint32_t Attempt) override;
    int32_t FindNext(PDirType& F) override;
    void FindClose(PDirType& F) override;
    bool HandleFindClose(intptr_t hFindFile) override;
    bool CanResume() override { return true; }
    bool CanRename() override { return true; }
    // A NewName without "/" is a bare name in OldName's folder. Never replaces an existing item.
    tRenameResult RenameFolder(const QString& OldName, const QString& NewName) override;
    tRenameResult RenameFile(const QString& OldName, const QString& NewName) override;
    bool DeleteFile(const QString& urlpath, bool& ReallyExistedAndHasBeenDeleted) override;

private:
    void FillFindRecord(PDirType& F);
};
