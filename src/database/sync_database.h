// The file-list database of a profile: one record per item below the profile's base folders, with
// what was known about it on each of up to five volume slots after the last run, plus the
// configuration that says which volume each slot stands for. tSyncDatabase is the abstract
// interface; it implements the volume-slot mapping, the path offsets between the current and the
// stored base folders and the update rules on top of its abstract record operations. The concrete
// database is the Firebird one (ibo_sync_database.h).
//
// Item paths in the database are '/'-separated and begin with '/'; a path offset reads "/.." per
// step up, and "\?\" followed by the stored base marks a stored base on another volume. Local
// names compare exactly: the database's case-insensitive index finds a row in another spelling,
// which then counts as no record.
//
// Failure contract: the record operations raise EDBException (a soft exception) for misuse and
// report write failures by their result; opening raises ESyncDatabaseException or
// ESyncDatabaseFolderException. The composite operations here never let a database failure escape
// except from DetermineVolIdx (no database object) and the abstract operations they call.
#pragma once

#include "filesystem/file_list_entry.h"
#include "foundation/date_time.h"
#include "foundation/exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class ESyncDatabaseException : public Exception {
public:
    using Exception::Exception;
};
class ESyncDatabaseFolderException : public ESyncDatabaseException {
public:
    using ESyncDatabaseException::ESyncDatabaseException;
};
// The file is no complete database of the program's and could not be set aside.
class ESyncDatabaseDamagedException : public ESyncDatabaseException {
public:
    using ESyncDatabaseException::ESyncDatabaseException;
};
class EDBException : public SoftException {
public:
    using SoftException::SoftException;
};

enum tRecordTypes : uint8_t { rtMain = 0, rtMD5 = 1, rtAlternates = 2, rtUnused = 3, rtAny = 4 };

// ItemFlags bits of one volume part.
inline constexpr uint32_t vfHasData = 0x1;
inline constexpr uint32_t vfExists = 0x2;
inline constexpr uint32_t vfFolder = 0x4;
inline constexpr uint32_t vfAbsenceRecorded = 0x8;
inline constexpr uint32_t vfLink = 0x40;
inline constexpr uint32_t vfAlternates = 0x1000;
inline constexpr uint32_t vfChecksums = 0x2000;
inline constexpr uint32_t vfValidMask = 0x3FFF;

#pragma pack(push, 1)
// One volume's part of a record. Stored byte for byte in folder-contents blobs: 42 bytes,
// little-endian, no padding.
struct tDBFileRec {
    int64_t ItemSize;
    int64_t ItemTime;  // FILETIME, UTC
    double LastActionTime;
    uint32_t ItemFlags;
    uint32_t SplitZipParts;
    uint32_t SeqID;
    int16_t SeqNum;
    int16_t DependsOn;
    uint8_t LastAction;
    int8_t CPKind;
};
#pragma pack(pop)
static_assert(sizeof(tDBFileRec) == 42, "tDBFileRec is a stored layout");

// Slot-indexed arrays: index 1..5, index 0 unused.
template <typename T>
using tSlots = std::array<T, 6>;

struct tDatabaseRec {
    tRecordTypes RecordType = rtMain;
    int32_t FileID = 0;
    QString ItemPath;
    tSlots<tDBFileRec> Vols{};
    tSlots<QString> OrigNames;
    int32_t ParentID = 0;
};

void ClearDatabaseRec(tDatabaseRec& rec);

struct tDBConfigRec {
    tSlots<QString> SysIDs;
    tSlots<uint32_t> VolIDs{};
    tSlots<QString> VolLabels;
    tSlots<QString> Paths;
    tSlots<TDateTime> LastUsed{};
    tSlots<int32_t> VolFlags{};
    int32_t NextFileID = 0;
    tSlots<int64_t> VolSizes{};
    int32_t Version = 0;
    int32_t FileCount = 0;
};

// The profile that owns a database: it receives progress checkpoints.
class IDatabaseOwner {
public:
    virtual ~IDatabaseOwner() = default;
    virtual void DatabaseCheckpoint(const QString& text) = 0;
};

class tSyncDatabase {
public:
    explicit tSyncDatabase(IDatabaseOwner* theProfile);
    virtual ~tSyncDatabase();
    tSyncDatabase(const tSyncDatabase&) = delete;
    tSyncDatabase& operator=(const tSyncDatabase&) = delete;

    // ---- Fields.
    bool FInDumpDatabase = false;
    QString dbfilename;
    int32_t LeftVolIdx = 0;
    int32_t RightVolIdx = 0;
    int32_t ThirdVolIdx = 0;
    QString LeftPathOffset;
    QString RightPathOffset;
    bool ReadOnly = false;
    bool Open = false;
    bool NoMoreMemory = false;
    bool TakeFromPathIsRight = false;
    QString TakeFromPath;
    QString CritSectOwnedBy;

    // What the caller of a record write does should the write fail after it returned: a database
    // may apply a kept row's write on another thread, its failure then coming to light later, on
    // the caller's thread. Set around the write by a caller that reports a failed write itself;
    // while it is empty, every write is made at once and a failure is the write's result.
    std::function<void()> WriteFailedLater;

    // The clock of the database (local date-time); tests replace it.
    std::function<TDateTime()> Clock;
    TDateTime Now() const;

    // ---- Abstract record operations, in slot order.
    virtual int32_t GetEntryCount() = 0;
    // Whether there is any entry (GetEntryCount() > 0), and any file (GetFileCount() > 0), asked
    // without counting where counting costs.
    virtual bool HasEntries() { return GetEntryCount() > 0; }
    virtual bool HasFiles() { return GetFileCount() > 0; }
    virtual int32_t GetFileCount() = 0;
    virtual void ClearVolInAllRecords(int32_t vol) = 0;
    virtual QByteArray GetNameAWByFileID(int32_t theID) = 0;
    virtual int32_t AddRecord(const QString& path, tDatabaseRec& rec, bool PathisHandled, int32_t Additional) = 0;
    virtual int32_t UpdateRecord(const QString& path, int32_t num, tDatabaseRec& rec, bool PathisHandled) = 0;
    virtual bool DeleteRecord(int32_t num) = 0;
    virtual int32_t FindRecord(QString& path, bool NeedExactMatch, bool PreferUnicode, bool PathisHandled) = 0;
    virtual int32_t FindRecord(tRecordTypes RecordType, int32_t FileID, int32_t Index) = 0;
    virtual bool ReadRecord(int32_t num, tDatabaseRec& rec) = 0;
    // The record as far as UpdateRecordAsNeeded and the comparison's conflict check read it: Whole
    // false when only the slots of the run (LeftVolIdx, RightVolIdx) are given, without their last
    // action and its time, and without the item's path; ReadRecord gives the whole record.
    virtual bool ReadRecordForCheck(int32_t num, tDatabaseRec& rec, bool& Whole);
    // Writes the slots in Slots (bit n: slot n) of a record that holds only those, as
    // ReadRecordForCheck gives it when not whole (their last action and its time set anew): the
    // stored record keeps what its other slots hold. The result as UpdateRecord's.
    virtual int32_t UpdateRecordSlots(const QString& path, int32_t num, tDatabaseRec& rec, uint8_t Slots);
    // The check of an item in the copy loop when its record is kept in memory: true when the
    // record is there and already says what the entry says on both of the run's slots, so that
    // UpdateRecordAsNeeded would write nothing. False when that is not known this way; the item
    // then goes the usual way (FindRecord, then AddRecord or UpdateRecordAsNeeded). Changes nothing.
    virtual bool KeptRecordIsCurrent(const TFileListEntry& entry) { return false; }
    // KeptRecordIsCurrent without waiting, for a thread that must not wait (the listing's merge):
    // while the rows are still being read in another thread, the rows read so far answer (false
    // for one not read yet); false also when another thread holds the database. Changes nothing.
    virtual bool KeptRecordIsCurrentNow(const TFileListEntry& entry) { return false; }
    virtual bool ReadConfig(tDBConfigRec& rec) = 0;
    // The database was made for these two base folders: it holds no entries yet, or its volume
    // slots name both. A database with entries and no folders was made for no one known.
    bool MadeForSides(const QString& LeftBase, const QString& RightBase);
    virtual bool WriteConfig(const tDBConfigRec& rec) = 0;
    // The configuration as last read or written, when the database keeps it: given without
    // waiting for any work on the rows. False when it must be read.
    virtual bool KeptConfig(tDBConfigRec& rec) { return false; }
    virtual bool DeleteBinaryRecords(int32_t FileID, tRecordTypes RecordType, int32_t VolIdx) = 0;
    virtual bool AddBinaryData(tDatabaseRec& rec, tRecordTypes DataType, const QByteArray& data, uint16_t SliceSize,
                               uint32_t SeqID, uint32_t SeqNum, int32_t VolIdx, const QString& PathName,
                               int64_t DependsOnSeqNum, int32_t CheckpointKind, const QString& DependsOnPathName) = 0;
    virtual QByteArray GetBinaryData(int32_t FileID, tRecordTypes DataType, uint16_t& SliceSize, uint32_t& SeqID,
                                     uint32_t& SeqNum, int32_t VolIdx, int32_t DesiredKind, int32_t MaxDistanceDays,
                                     uint32_t& Flags, int32_t& GotKind, QString* PathName) = 0;
    virtual bool BinaryDataPresentForEncodedName(int32_t FileID, int32_t VolIdx, const QString& EncodedName) = 0;
    virtual bool BinaryDataIsCurrentFor(int32_t FileID, int32_t VolIdx, int64_t FileTime, int64_t FileSize,
                                        bool IgnoreSmallTimeDifferences, bool IgnoreExactHourDifferences,
                                        uint32_t Flags, int32_t MaxExactHourDiff, int32_t MaxSecondsDiff) = 0;
    virtual void CheckDatabaseAfterOpen() {}
    virtual bool OpenDatabase(const QString& pathname, bool _ReadOnly) = 0;
    // False when what the run recorded could not be written (LastCloseFailure says why); the file is
    // then set aside, so that no later run takes it for the state of the sides.
    virtual bool CloseDatabase(bool CouldBeIncomplete, bool CanReportException, TDateTime JobStartedAt) = 0;
    QString LastCloseFailure;
    virtual int64_t DatabaseBinarySize() = 0;
    virtual void DumpDatabase(const QString& fn) = 0;
    virtual void SortDatabase() = 0;
    virtual void FixDatabase() = 0;
    virtual bool DeleteDatabase() = 0;
    virtual int32_t GenerateNextFileID() = 0;
    virtual bool LongNamesStoredSeparately() = 0;
    virtual QByteArray GetLongName(const tDatabaseRec& dbrec) = 0;
    virtual bool AddAlternates(tDatabaseRec& dbrec, const TFileListEntry& entry) = 0;
    virtual int32_t AddOrEditOneAlternate(tDatabaseRec& dbrec, int32_t VolIdx, const QString& PathName,
                                          int64_t CheckpointKind, int64_t SeqID, int64_t SeqNum, int64_t DepsOn,
                                          const QString& DependsOnPathName) = 0;
    virtual bool MoveOrRenameAlternates(int32_t OldFileID, int32_t NewFileID, int32_t VolIdx, const QString& lookfor,
                                        const QString& replacewith) = 0;
    virtual QString GetDependsOnPathName(int32_t VolIdx, const QString& ParentFile) = 0;
    virtual void AddDependsOnPathname(int32_t VolIdx, const QString& ParentFile, const QString& DependsOnFileName) = 0;
    // The names of the item's alternates on the slot, or nullptr; the arrays (when given) receive
    // their sequence data.
    virtual std::unique_ptr<QStringList> GetAlternates(const tDatabaseRec& dbrec, int32_t VolIdx,
                                                       QList<int64_t>* seqids, QList<int64_t>* seqnums,
                                                       QList<int64_t>* depons, QList<int64_t>* kinds,
                                                       QList<int64_t>* altnums) = 0;
    virtual void DeleteAllEntriesOfFolder(const QString& Path, bool PathisHandled) = 0;
    // This database keeps no folder-contents blobs; the slots stay for the interface's callers.
    virtual void WriteFolderContents(const void* FC) = 0;
    virtual bool ReadFolderContents(const QString& FolderPath, QByteArray& M) = 0;
    virtual TDateTime GetLastMD5DateWithKindUTC(int32_t FileID, int32_t VolIdx, int32_t& FoundCPKind) = 0;
    virtual int64_t GetMaxSequenceNumber(int32_t FileID, int32_t VolIdx, uint32_t SeqID) = 0;
    virtual void CountFiles() = 0;
    virtual bool NoEntriesForVolumeIdx(int32_t VolIdx) = 0;
    virtual bool AnyEntriesForVolumeIdx(int32_t VolIdx) = 0;
    virtual bool IsEmpty() { return GetFileCount() == 0; }
    virtual bool AdvanceToNextFile(int32_t& idx) = 0;
    virtual QString SyncDBExtension() = 0;
    virtual bool SaveEntryFirst() = 0;
    virtual bool isSQL() = 0;
    virtual int32_t GotoFolder(const QString& Path, bool PathisHandled) = 0;

    // ---- Base folders of a new database that takes over a legacy one. The opener sets them before
    // OpenDatabase to the two base folders of the run; the taken-over database then names them in
    // its volume slots (RecordImportBases), so that MadeForSides holds for them and the run applies
    // what was taken over. Left empty, no folders are recorded.
    QString ImportLeftBase;
    QString ImportRightBase;
    // Gives the two import bases their volume slots, as DetermineDatabaseVolIndices does for a run,
    // and writes the configuration; nothing when either is empty. The slots and offsets of the
    // object are left unset afterwards.
    void RecordImportBases();

    // ---- Lock.
    void Enter(const QString& Where);
    void Leave();

    QString StatisticsString();
    // Begins counting the entries (and whatever that read keeps) while the caller goes on; the
    // next use of the database waits for it. Nothing to do for a database that counts quickly.
    virtual void StartCountingEntries() {}
    // The run log's line naming the database in use and its entries, without its line break.
    QString InUseLine();
    // The line above is still to be written (it waits for the count begun above).
    bool InUseLinePending = false;
    void RunTests() {}
    // Path in item form ('/' separators); exact match; under the lock.
    int32_t ReadRecord(const QString& path, tDatabaseRec& rec, bool PathisHandled);
    static void CheckFileRecord(tDBFileRec& rec);

    // ---- Volume slots, offsets and update rules.
    void DetermineDatabaseVolIndices(const QString& LeftPath, const QString& RightPath, QString& DBLeftPath,
                                     QString& DBRightPath, bool CalcOffsetsOnly);
    bool DetermineLeftVolIdx(const QString& s, const QString& differentfrom, const QString& profilepath,
                             bool CalcOffsetsOnly, bool SameDrives);
    bool DetermineRightVolIdx(const QString& s, int32_t differentfrom, const QString& profilepath,
                              bool CalcOffsetsOnly, bool SameDrives);
    int32_t DetermineVolIdx(const QString& s, const QString& differentfrom, bool SameDrives);
    bool DetermineThirdVolIdx();
    static QString CalculatePathOffset(const QString& a, const QString& b);
    static QString HandleTheOffset(const QString& path, const QString& offset, const QString& takefrom);
    QString HandleOffset(const QString& path);
    bool OffsetsOK() const;
    int32_t AddRecord(const TFileListEntry& entry, bool MightBeListedAlready, bool RemoveBinaryRecords,
                      tRecordTypes RemoveTypes);
    bool UpdateRecordAsNeeded(TFileListEntry& entry, int32_t num, bool PreserveExistingFlags);
    void UpdateForFolderDeletion(const QString& path, bool IsLeft, bool PathisHandled);
    void UpdateForFolderExistence(const QString& path, bool PathisHandled);
    void MakeSurePathExists(const QString& Path, int32_t VolIdx, int64_t Timestamp, bool PathisHandled);
    static void MarkBinaryDataFlag(tDatabaseRec& rec, tRecordTypes RecordType, int32_t Vol);

protected:
    void CP(const QString& text);
    // The run's two slots of a record (Left: LeftVolIdx, Right: RightVolIdx) already say what the
    // entry says, as UpdateRecordAsNeeded compares them, and nothing else is to be done for the
    // item (no alternates on either). Only for an entry whose right name is its name.
    bool slotsAreCurrent(const TFileListEntry& entry, const tDBFileRec& Left, const tDBFileRec& Right) const;
    // The entry's right item has the entry's own name: its other name is that name, or it has none
    // and its flags add no suffix.
    static bool rightNameIsName(const TFileListEntry& entry);
    // Set while work begun in another thread uses the database: each use waits for it first.
    std::atomic<bool> BackgroundWorkRunning{false};
    virtual void AwaitBackgroundWork() {}
    // The work begun in another thread has ended (its thread is done with the database and only
    // waits to be joined); asked without waiting.
    virtual bool BackgroundWorkOver() const { return false; }
    // Enter without waiting: false (and nothing entered) while the work in another thread goes on
    // or another thread holds the lock. Leave follows a true answer.
    bool TryEnter(const QString& Where);
    IDatabaseOwner* FProfile = nullptr;

private:
    enum class TRecordUpdate { Nothing, NeedsWhole, Written, Failed };
    // UpdateRecordAsNeeded on a record read; a Trial only tells whether anything is to be done.
    TRecordUpdate updateRecordAsNeeded(TFileListEntry& entry, int32_t num, tDatabaseRec& rec, bool PreserveExistingFlags,
                                       bool Trial);
    // Sets both sides' slots of the folder's record to the given last action (now) and flags.
    void markFolderOnBothSides(const QString& path, bool PathisHandled, const QString& lockName, uint8_t action,
                               uint32_t flags);
    void fillSlotsFromEntry(tDatabaseRec& rec, const TFileListEntry& entry, int32_t LeftVol, int32_t RightVol);
    std::recursive_mutex CritSect;
    friend void FillDatabaseRecFromEntry(tDatabaseRec& rec, const TFileListEntry& entry, int32_t LeftVol,
                                         int32_t RightVol);
};

// Enter/Leave for a scope.
class TDBLock {
public:
    TDBLock(tSyncDatabase& db, const QString& where) : Db(db) { Db.Enter(where); }
    ~TDBLock() { Db.Leave(); }
    TDBLock(const TDBLock&) = delete;
    TDBLock& operator=(const TDBLock&) = delete;

private:
    tSyncDatabase& Db;
};

// Steps 4 to 6 of AddRecord for the given slots, without touching a database.
void FillDatabaseRecFromEntry(tDatabaseRec& rec, const TFileListEntry& entry, int32_t LeftVol, int32_t RightVol);

// The sum of the text's bytes as little-endian 32-bit words, modulo 2^31: a path's own volume ID.
uint32_t PathWordSum(const QByteArray& s);
// The volume ID of a remote identity: position-weighted byte sum, masked to 31 bits, 4096 added
// when below 10.
uint32_t RemoteIdentityHash(const QString& identity);

// The unit's computer name, read once: the host name (at most 16 characters), else HOSTNAME, HOST,
// COMPUTERNAME, USER, USERNAME.
QString DatabaseComputerName();

// The folder that holds the databases: the user's data folder (PerUser) or the all-users data
// folder, then the program's folder name and "Database".
QString GetDatabaseFolder(bool PerUser, bool UseSecondName);

// Copies a database file through the safe replace, so the target is either the old file or a whole
// copy; a new file may be opened by the owner's group too.
bool CopyDatabaseFile(const QString& source, const QString& target);

// Writes the bytes as hexadecimal text into a file in the temporary folder (a diagnostic).
void DumpBinaryDataToFile(const QString& caption, const QByteArray& data);
