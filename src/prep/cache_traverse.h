// tZQCacheFolderTraverse: the walker of a side whose listing is taken from the file-list database
// (what the database recorded on that side's volume slot after the last run) instead of from the
// side itself, typically a slow remote destination. It wraps the side's real walker and owns it:
// listings the database cannot answer (no slot, no records for the slot, reading from the cache
// not allowed for this listing, a database that is closed or not current, a path outside the
// base folder, a pattern other than "prefix*") go through the wrapped walker, and so does every
// other operation. ReleaseCacheTraverser hands the wrapped walker back before copying.
//
// A folder is read from the database in one go: its records in the order of the database's
// case-insensitive index, then the folders that only deeper records show (a folder that has no
// record on the slot of its own but items below it that do) as folders with time 0 and size 0.
// Local names compare exactly: the base path, the listed folder and a "prefix*" pattern match
// only in their own spelling; a record in another spelling is another item.
//
// Failure contract: database operations raise what the concrete database raises; otherwise the
// walker reports like the local one: 3 for a folder the database does not know, 18 for one
// without items. Rename and delete operations are not provided (EAbstractError): callers release
// the cache walker first.
#pragma once

#include "database/sync_database.h"
#include "traversal/folder_traverse.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TFolderContents;

class tZQCacheFolderTraverse : public tZQFolderTraverse {
public:
    // The database to answer from, asked at every listing; null when there is none that may be
    // used now (closed, replaced, not current).
    using TDatabaseSource = std::function<tSyncDatabase*()>;

    // Orig: the side's walker, now owned by this one (may be null: listings then fail with 3).
    tZQCacheFolderTraverse(std::unique_ptr<tZQFolderTraverse> Orig, tSyncDatabase* db, TFolderContents* fc,
                           bool _isLeft);
    tZQCacheFolderTraverse(std::unique_ptr<tZQFolderTraverse> Orig, TDatabaseSource db, TFolderContents* fc,
                           bool _isLeft);
    // Writes the timing line into an open run log when the timing log option is on.
    ~tZQCacheFolderTraverse() override;

    TFolderContents* FolderContents = nullptr;  // the run's folder contents; kept, not read
    bool isLeft = false;
    bool NoEntriesForVolume = false;  // the database has no record present on this side's slot
    int32_t VolIdx = 0;               // the side's slot; 0 = not known yet, or none
    QString thebasepath;              // the side's base folder (a URL's path part for a remote side)
    QString CurrentFolder;            // the folder listed, below the base, with leading and trailing '/'
    int32_t CurrentDBIdx = 0;         // the folder's first record
    int32_t AlternateIdx = 0;         // the next alternate to deliver
    std::unique_ptr<QStringList> Alternates;  // older versions of the item delivered last
    QString AlternatesOf;             // the name of that item
    QString prevname;                 // the name delivered last
    QStringList FoundSubfolders;      // sorted: folders delivered from their own records
    QStringList MustHaveSubfolders;   // sorted: folders that deeper records show
    QString seekextra;                // the prefix of a "prefix*" pattern
    bool FoundMatchForSeekExtra = false;
    uint32_t OrigAttrForAlternates = 0;
    bool CheckedForEmpty = false;
    bool EmptyDetected = false;       // the database is empty or has nothing for the slot
    bool ReadingDirectly = false;     // the current listing goes through the wrapped walker
    int64_t GotoFolderTicks = 0, ReadRecordTicks = 0, AlternatesTicks = 0, NextFileTicks = 0;  // ms

    tZQFolderTraverse* OriginalTraverser() const { return Original.get(); }
    // Hands the wrapped walker over; this walker then has none.
    std::unique_ptr<tZQFolderTraverse> ReleaseOriginal() { return std::move(Original); }
    // A listing with reading allowed would be answered from the database (it is open and current,
    // and has records on this side's slot).
    bool ReadsFromDatabase();

    int32_t ChDir(const QString& Path) override;
    bool DirectoryExists(const QString& Path, bool NoCache) override;
    // Asked of the wrapped walker: what the side really holds (false without one).
    bool FileExists(const QString& Path, bool NeedToKnowIfIsDirectoryViaLastFileAttributes,
                    int32_t Retries) override;
    int64_t FileSize(const QString& Path, int32_t Retries) override;
    int32_t FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool ForceFreshRead,
                      bool ServerBaseHasBeenHandled, bool PrepareRecursive, uint32_t MaxAttempts,
                      uint32_t Attempt) override;
    int32_t FindNext(PDirType& F) override;
    void FindClose(PDirType& F) override;
    bool HandleFindClose(intptr_t hFindFile) override;
    bool SettingTimeStamp(bool ShouldBeProbable) override;
    void NotifyAborting() override;
    bool CanResume() override;
    bool CanRename() override;
    bool CanRenameFolders() override;
    bool CanDeleteFolders() override;
    QChar GetDelim() override;
    // The wrapped walker makes the folder; then it is recorded on the side's slot with time 0.
    bool MakeSurePathExists(const QString& Path, int32_t& Counter, bool IncludesFileName,
                            bool RaiseException) override;
    bool SwitchPassiveMode() override;
    bool CanGetMD5() override;
    TMD5 GetMD5(const QString& Path) override;
    tRenameResult RenameFolder(const QString& OldName, const QString& NewName) override;
    tRenameResult RenameFile(const QString& OldName, const QString& NewName) override;
    bool DeleteFile(const QString& urlpath, bool& ReallyExistedAndHasBeenDeleted) override;

private:
    // One item of the folder being listed, as the database gave it.
    struct TCachedItem {
        tDatabaseRec Rec;
        QString Name;
    };

    tSyncDatabase* database();
    // Determines the slot (once per database object) and whether the database can answer.
    bool slotReady(tSyncDatabase* db);
    int32_t findDirectly(const QString& Path, uint32_t Attr, PDirType& F, bool ForceFreshRead,
                         bool ServerBaseHasBeenHandled, bool PrepareRecursive, uint32_t MaxAttempts,
                         uint32_t Attempt);
    // Reads the folder's records into Items and MustHaveSubfolders; 3 when the database does not
    // know the folder, else 0.
    int32_t readFolder(tSyncDatabase& db);
    // The record's path below the base in the walker's form, or empty when it lies elsewhere.
    QString relativePath(const tSyncDatabase& db, const QString& ItemPath) const;
    // Some record below the folder (a database path) is present on the slot.
    bool anyPresentBelow(tSyncDatabase& db, const QString& FolderItemPath);
    bool presentOnSlot(const tDatabaseRec& rec) const;
    void deliver(PDirType& F, const TCachedItem& item);
    void deliverFolder(PDirType& F, const QString& Name);
    bool nextAlternate(PDirType& F);
    void copyState();
    void resetListing();

    std::unique_ptr<tZQFolderTraverse> Original;
    TDatabaseSource Source;
    tSyncDatabase* SlotDatabase = nullptr;  // the database VolIdx was determined for
    std::vector<TCachedItem> Items;
    // Database folders known to hold nothing present on the slot at any depth.
    QSet<QString> NothingPresentBelow;
    size_t ItemIdx = 0;
    int MustHaveIdx = 0;
};

// For a cache walker: frees it and returns the walker it wraps. Any other walker comes back as it
// is.
std::unique_ptr<tZQFolderTraverse> ReleaseCacheTraverser(std::unique_ptr<tZQFolderTraverse> Walker);

// The listing of a "prefix*" pattern may end at Name: Name sorts after every name that begins
// with Prefix in the database's case-insensitive order. False whenever that order cannot be told
// for sure from the two texts (characters outside printable ASCII before or at the first
// difference).
bool SortsPastPrefixCaseInsensitively(const QString& Name, const QString& Prefix);
