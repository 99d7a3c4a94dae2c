// The Firebird file-list database: one ".syncfdb" file per profile, reached through the embedded
// engine in the process (server type 0, the default), a local server (1) or a remote server over
// TCP/IP (2). It stores the item records in ENTRIES, the configuration in CONFIG, the older
// versions of an item (its alternates, with their sequence data and depends-on names) in
// ALTERNATES; the slice checksums of partial updating, per item, slot and checkpoint kind, each
// tied to the alternate it describes, in MDFIVES.
//
// A file of an older schema is upgraded on a copy ("<file>.$0$", with the file detached meanwhile)
// that replaces the file only when every step succeeded; a failed upgrade leaves the file as it
// was and fails with "Database conversion error: " + path + ": " + the engine's message.
//
// Two users of one file are kept apart: inside the process by the list of open files, across
// processes of this user by a named mutex; processes of other users meet the engine's own file
// lock, which fails their connection.
//
// Failure contract: opening raises ESyncDatabaseException (in use, conversion error),
// ESyncDatabaseFolderException (the folder cannot hold the file) or EDBException (invalid file
// name); record writes report failures by result and in the run log; misuse raises EDBException.
#pragma once

#include "database/fb_access.h"
#include "database/large_pages.h"
#include "database/queued_writes.h"
#include "database/sync_database.h"
#include "platform/named_mutex.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <atomic>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

struct tV4DatabaseRec;

// The connection holder: the settings of the server, the connection and its statements.
class TdmIBODatabase {
public:
    TdmIBODatabase();
    ~TdmIBODatabase();

    int32_t ServerType = 0;
    QByteArray ServerUsername;
    QByteArray ServerPassword;
    QByteArray ServerAddress;

    TFbConnection Connection;
    // What the engine is asked to open for a database path.
    QByteArray ConnectTarget(const QString& path) const;
    // The parameter block of an attachment (Create: of creating the file).
    // WithStoredSettings adds the settings the engine keeps in the file (forced writes, no space
    // reservation), which a creation always names.
    TFbParamBlock ParamBlock(bool Create, bool WithStoredSettings = true) const;
    // Writes the parameter block into the run log when the synthetic-details option is on.
    void IB_ConnectionCustomizeDPB(const TFbParamBlock& dpb) const;

    std::unique_ptr<TFbQuery> IB_DirCursorByID, IB_DirCursorByName, IB_DirCursorByParentID, IB_DirInsert,
        IB_DirUpdateByID, IB_DirUpdateByIDNoPath, IB_GetIDByName, IB_GetEntryCount, IB_HasAnEntry,
        IB_HasAnEntryForVol, IB_GenEntryID, IB_ConfigCursor, IB_DSQLGetVersion;
    // The rows of one folder (by its ID), and of the top level, in no particular order.
    std::unique_ptr<TFbQuery> IB_FolderRows, IB_TopRows;
    // The alternates of one item and slot (rows of slot 0 included), and the writes of single rows
    // by their key (ID, VOLIDX, ALTNUM).
    std::unique_ptr<TFbQuery> IB_AlternatesQuery, IB_AlternatesCursorWithPathname, IB_AlternatesCursorWithAltNum,
        IB_AlternatesCursorWithPathnameNoID, IB_DSQLGetNextAltNum, IB_DSQLGetAltNumForName, IB_AlternatesInsert,
        IB_AlternatesUpdate, IB_AlternatesDelete;

    // The update of the given slots (bit n: slot n) of one row, made for the slots last asked for:
    // UPDATED, then each slot's columns slot by slot in the order of the table's slot columns, then
    // the row's ID, as bindSlots sets them.
    TFbQuery& SlotsUpdate(uint8_t Slots);
    std::unique_ptr<TFbQuery> IB_DirUpdateSlots;
    uint8_t DirUpdateSlotsOf = 0;

    // The writes of the configuration row: its count, and its update and first insert with every
    // column as a parameter. A run writes the row once per side it identifies.
    std::unique_ptr<TFbQuery> IB_ConfigCount, IB_ConfigUpdate, IB_ConfigInsert;

    // Every statement above, in the order they are released (before the connection they belong to).
    QList<std::unique_ptr<TFbQuery>*> Statements();
};

// The DPB as the run log shows it: printable bytes as characters, others as a line break, the value
// in two places and ": "; secret bytes as '*'.
QString DpbLogText(const TFbParamBlock& dpb);

// The statement that creates a database file, with apostrophes in the path doubled.
QByteArray CreateDatabaseStatement(const QString& path);

// The pages of 16 KiB the embedded engine caches for an attached file.
inline constexpr int32_t kEmbeddedCachePages = 256;

// The schema version this program writes.
inline constexpr int32_t CurrentSchemaVersion = 106;

class tIBOSyncDatabase : public tSyncDatabase {
public:
    explicit tIBOSyncDatabase(IDatabaseOwner* theProfile);
    ~tIBOSyncDatabase() override;

    std::unique_ptr<TdmIBODatabase> dmIBODatabase;
    QString PrevParent;
    int32_t PrevParentID = 0;
    TDateTime LastCommit = 0;
    bool ShowMoreErrors = true;
    bool ForceCheckIfNew = false;
    int64_t OpenFolderTicks = 0, FindParentTicks = 0, AddRecordTicks = 0, FindRecordTicks = 0, AddAlternatesTicks = 0;
    // How many times the records of a folder were read in one query.
    int64_t FolderReads = 0;
    std::unique_ptr<TNamedMutex> DBMutex;

    int32_t GetEntryCount() override;
    // Test seam: false writes the kept rows at once, on the caller's thread.
    bool QueueRowWrites = true;
    // Reports the queued writes of rows that failed so far, on this thread, as a failed write is
    // reported.
    void reportFailedRowWrites();
    // Test seam: called in the thread of StartCountingEntries once its read of the table is over
    // (the count given, unless a stop cut the read short) and before the rows read are grouped into
    // their folders and kept, with the flag that tells the thread to stop.
    std::function<void(const std::atomic<bool>& Stop)> AfterCountForTest;
    // Test seam: called in the same thread before the read of the table starts.
    std::function<void(const std::atomic<bool>& Stop)> BeforeRowsForTest;
    // Test seam: how many attachments share the read of every row, each reading a range of IDs
    // (1: the connection alone); 0: as many as the size of the file makes worth their attaching.
    int RowReadPartsForTest = 0;
    // Test seam: the parts of the last read of every row that were read on attachments of their own.
    int HelperPartsOfLastRowRead = 0;
    // Test seam: every kept row, folder and name lookup as text, in an order of its own, so that
    // the rows kept by two reads can be compared.
    QByteArray KeptRowsForTest();
    // The count (and the read that keeps every row, see countAndKeepAllRows) in a thread of its
    // own on the same attachment (with attachments of its own for a large file, see
    // readAllRowsInParts); every other use of the database waits for it (see Enter).
    void StartCountingEntries() override;
    int32_t GetFileCount() override { return GetEntryCount(); }
    bool HasEntries() override;
    bool HasFiles() override { return HasEntries(); }
    void ClearVolInAllRecords(int32_t vol) override;
    QByteArray GetNameAWByFileID(int32_t theID) override;
    int32_t AddRecord(const QString& path, tDatabaseRec& rec, bool PathisHandled, int32_t Additional) override;
    using tSyncDatabase::AddRecord;
    int32_t UpdateRecord(const QString& path, int32_t num, tDatabaseRec& rec, bool PathisHandled) override;
    int32_t UpdateRecordSlots(const QString& path, int32_t num, tDatabaseRec& rec, uint8_t Slots) override;
    bool DeleteRecord(int32_t num) override;
    int32_t FindRecord(QString& path, bool NeedExactMatch, bool PreferUnicode, bool PathisHandled) override;
    int32_t FindRecord(tRecordTypes RecordType, int32_t FileID, int32_t Index) override { return FileID; }
    bool ReadRecord(int32_t num, tDatabaseRec& rec) override;
    using tSyncDatabase::ReadRecord;
    bool ReadRecordForCheck(int32_t num, tDatabaseRec& rec, bool& Whole) override;
    bool KeptRecordIsCurrent(const TFileListEntry& entry) override;
    bool KeptRecordIsCurrentNow(const TFileListEntry& entry) override;
    bool ReadConfig(tDBConfigRec& rec) override;
    bool WriteConfig(const tDBConfigRec& rec) override;
    bool KeptConfig(tDBConfigRec& rec) override;
    bool DeleteBinaryRecords(int32_t FileID, tRecordTypes RecordType, int32_t VolIdx) override;
    bool AddBinaryData(tDatabaseRec& rec, tRecordTypes DataType, const QByteArray& data, uint16_t SliceSize,
                       uint32_t SeqID, uint32_t SeqNum, int32_t VolIdx, const QString& PathName,
                       int64_t DependsOnSeqNum, int32_t CheckpointKind, const QString& DependsOnPathName) override;
    QByteArray GetBinaryData(int32_t FileID, tRecordTypes DataType, uint16_t& SliceSize, uint32_t& SeqID,
                             uint32_t& SeqNum, int32_t VolIdx, int32_t DesiredKind, int32_t MaxDistanceDays,
                             uint32_t& Flags, int32_t& GotKind, QString* PathName) override;
    bool BinaryDataPresentForEncodedName(int32_t FileID, int32_t VolIdx, const QString& EncodedName) override;
    bool BinaryDataIsCurrentFor(int32_t FileID, int32_t VolIdx, int64_t FileTime, int64_t FileSize,
                                bool IgnoreSmallTimeDifferences, bool IgnoreExactHourDifferences, uint32_t Flags,
                                int32_t MaxExactHourDiff, int32_t MaxSecondsDiff) override;
    bool OpenDatabase(const QString& pathname, bool _ReadOnly) override;
    bool CloseDatabase(bool CouldBeIncomplete, bool CanReportException, TDateTime JobStartedAt) override;
    int64_t DatabaseBinarySize() override;
    void DumpDatabase(const QString& fn) override;
    void SortDatabase() override {}
    void FixDatabase() override;
    bool DeleteDatabase() override;
    int32_t GenerateNextFileID() override;
    bool LongNamesStoredSeparately() override { return false; }
    QByteArray GetLongName(const tDatabaseRec& dbrec) override;
    bool AddAlternates(tDatabaseRec& dbrec, const TFileListEntry& entry) override;
    int32_t AddOrEditOneAlternate(tDatabaseRec& dbrec, int32_t VolIdx, const QString& PathName, int64_t CheckpointKind,
                                  int64_t SeqID, int64_t SeqNum, int64_t DepsOn,
                                  const QString& DependsOnPathName) override;
    bool MoveOrRenameAlternates(int32_t OldFileID, int32_t NewFileID, int32_t VolIdx, const QString& lookfor,
                                const QString& replacewith) override;
    QString GetDependsOnPathName(int32_t VolIdx, const QString& ParentFile) override;
    void AddDependsOnPathname(int32_t VolIdx, const QString& ParentFile, const QString& DependsOnFileName) override;
    std::unique_ptr<QStringList> GetAlternates(const tDatabaseRec& dbrec, int32_t VolIdx, QList<int64_t>* seqids,
                                               QList<int64_t>* seqnums, QList<int64_t>* depons, QList<int64_t>* kinds,
                                               QList<int64_t>* altnums) override;
    void DeleteAllEntriesOfFolder(const QString& Path, bool PathisHandled) override;
    void WriteFolderContents(const void* FC) override {}
    bool ReadFolderContents(const QString& FolderPath, QByteArray& M) override { return false; }
    TDateTime GetLastMD5DateWithKindUTC(int32_t FileID, int32_t VolIdx, int32_t& FoundCPKind) override;
    int64_t GetMaxSequenceNumber(int32_t FileID, int32_t VolIdx, uint32_t SeqID) override;
    void CountFiles() override;
    bool NoEntriesForVolumeIdx(int32_t VolIdx) override;
    bool AnyEntriesForVolumeIdx(int32_t VolIdx) override { return !NoEntriesForVolumeIdx(VolIdx); }
    bool IsEmpty() override;
    bool AdvanceToNextFile(int32_t& idx) override;
    QString SyncDBExtension() override { return QStringLiteral(".syncfdb"); }
    bool SaveEntryFirst() override { return true; }
    bool isSQL() override { return true; }
    int32_t GotoFolder(const QString& Path, bool PathisHandled) override;

    // ---- Alternates (ibo_alternates.cpp); every one takes the database lock.

    // Replaces the item's alternates on the right slot by the names of alts (numbered from 1 in
    // list order); true when at least one row was added. Raises EDBException for FileID 0.
    bool AddAlternatesStringList(tDatabaseRec& dbrec, const QStringList& alts);
    // The number a new alternate of the item gets on the slot: one above the highest; 1 on failure.
    int64_t GetNextAltNum(int32_t FileID, int32_t VolIdx);
    // The name of the alternate numbered AltNum; empty when none or on failure.
    QString GetPathNameForAltNum(int32_t FileID, int32_t VolIdx, int64_t AltNum);
    // The number of the item's alternate of that name on the slot; -1 when none or on failure.
    int32_t GetAltNumForPathName(int32_t FileID, int32_t VolIdx, const QString& PathName);

    int32_t FindRecordSeparately(const QString& path, bool PathisHandled);
    bool CheckIfExistsAndPathMatches(tDatabaseRec& currec, const QString& HandledPath);
    bool ReserveMutex();
    void CloseDBMutex();
    void CommitNow();
    void CommitSometimes();
    // Brings the connected file to the current schema (on a copy, see above).
    void UpdateDatabase();
    // Takes over the legacy database of base name simplename (read-only): its configuration, its
    // items with their IDs, alternates and checksum data (slot 0, valid for every slot), and the
    // import bases' slots. Never fails as a whole: what cannot be read or added is skipped. False
    // only when the final commit failed, so that what was taken over is incomplete.
    bool ImportSimpleMemDB(const QString& simplename);
    // A legacy item record as a record of this database ('/' separators); raises Exception for a
    // record that is no item record.
    static void CopyMainRecV4to5(const tV4DatabaseRec& r4, tDatabaseRec& r5);

private:
    QString databaseForm(const QString& path, bool PathisHandled) const;
    // WithPath: the item's path is converted too (a kept row takes it from its stored name).
    bool fillFromRow(const TFbQuery& q, tDatabaseRec& rec, bool WithPath = true) const;
    // The places of a row's columns, found once for a read of many rows; -1 for a column the
    // statement does not give (its field stays 0).
    struct TEntryPlaces {
        int Id = -1, PathName = -1, ParentId = -1;
        // Per slot (1 to 5): ORIGNAME, CPKIND, SEQNUM, DEPENDSON, SEQID, SPLITZIPPARTS, LASTACTIONS,
        // LASTACTIONTIMES, FILETIMES, FILESIZES, FLAGS.
        int Slot[6][11] = {};
    };
    // Raises as a look-up by name does when a column is missing: of every slot, or of the slots in
    // CheckSlots (bit n: slot n) as far as UpdateRecordAsNeeded compares them.
    static TEntryPlaces entryPlaces(TFbQuery& q, uint8_t CheckSlots = 0);
    bool fillFromRow(const TFbQuery& q, const TEntryPlaces& at, tDatabaseRec& rec) const;
    void bindRecord(TFbQuery& q, const tDatabaseRec& rec) const;
    // The values of SlotsUpdate(Slots) from rec, set in the statement's order (the update statements
    // name them in that order too; bindRecord: every slot).
    void bindSlots(TFbQuery& q, const tDatabaseRec& rec, uint8_t Slots) const;
    // AddRecord; OnlySlots not 0: UpdateRecordSlots of a kept partial row.
    int32_t writeRecord(const QString& path, tDatabaseRec& rec, bool PathisHandled, int32_t Additional,
                        uint8_t OnlySlots);
    // NewPath: the stored path the row was given, or null when its path stayed. Forget: the row
    // leaves the kept rows (false: they were given what was written).
    void rowWritten(int32_t id, const QByteArray* NewPath, bool Forget = true);
    // A kept row's new values (its slots in OnlySlots, or every slot for 0) go to RowWrites: the
    // caller goes on as if the row was written; a failure is reported as a failed write is (form:
    // the row's path), by reportFailedRowWrites.
    // False: written at once (QueueRowWrites off), and that failed, reported as above.
    bool queueRowWrite(const tDatabaseRec& rec, uint8_t OnlySlots, const QString& form);
    // The writes of kept rows, applied by a thread of their own while the caller goes on; any
    // other use of the engine waits for them first (the connection's BeforeEngineUse).
    TQueuedWrites RowWrites;

    void runScript(TFbConnection& c, const QList<QByteArray>& statements);
    // Makes a new, empty database at path: under a working name beside it first, renamed into place
    // once its schema is committed, so that a creation cut short never leaves a file that passes
    // for a database. Raises as the engine does; the working file goes on failure.
    void createFresh(const QString& path);
    // Imports the legacy database into the new database's working file (attached meanwhile) and
    // commits it; raises, with the working file removed, when the import could not be completed.
    void importIntoWorkingFile(const QString& work, const QString& legacy);
    // The attached file holds the program's tables.
    bool hasOurSchema();
    // Renames a database aside, to path + Label + the time (and a number when that name is taken;
    // nothing is ever replaced); the new name, or empty when it cannot be moved.
    static QString setAside(const QString& path, const QString& Label);
    void connectFile(const QString& path);
    int32_t readVersion(TFbConnection& c);
    void generalScript(const QByteArray& sql, bool ignoreFailure);
    bool ByNameStale = false, ByParentStale = false, ByIDStale = false;

    // The records of a folder, read in one query once a second item of that folder is looked up
    // (a listing and the copy loop go folder by folder): the look-ups of its other items, and the
    // reads of their records, are then answered from memory. The folders read stay for the run,
    // so that the copy phase finds what the comparison read, up to kMostKeptRows records (the
    // oldest folders give way). A record written leaves them and makes its folder incomplete;
    // anything else that may change rows under them (a script, a rollback, closing) clears them.
    struct TFolderRows {
        bool Complete = false;  // every row of the folder is here: a name not in Ids has no record
        QHash<QByteArray, int32_t> Ids;  // the exact stored name of each row
    };
    // A kept record in a compact form: its path is its stored name, and only the slots that hold
    // anything are kept, one after another in slot order; original names (rare) are kept aside.
    struct TKeptRow {
        QByteArray Folder;  // the stored form of its folder, empty for the top level
        QByteArray Key;     // its stored name
        QByteArray Slots;   // the slots in SlotMask, each as a tDBFileRec
        int32_t FileID = 0;
        int32_t ParentID = 0;
        uint8_t SlotMask = 0;        // bit n: slot n is in Slots
        bool HasOrigNames = false;   // its original names are in KeptOrigNames
        // Read only as far as the check needs it (the slots in CheckedSlots, without their last
        // action and its time): ReadRecord reads the whole row first.
        bool Partial = false;
    };
    // The slots the read of every row gave to its partial rows.
    uint8_t CheckedSlots = 0;
    // Reads the whole rows of the folder whose rows name ParentID as parent (0: the top level) into
    // the partial kept rows among them.
    void makeFolderWhole(int32_t ParentID);
    QHash<int32_t, tSlots<QString>> KeptOrigNames;
    // A record read into the compact form, and back.
    // InKeptBytes: its slots are made in KeptRowsBytes.
    void keepRecord(TKeptRow& Row, const tDatabaseRec& Rec, bool InKeptBytes = false);
    // The compact form alone (its original names are left to the caller); the slots' bytes are
    // made in Bytes, or in the row's own QByteArray when it is null.
    static void packRecord(TKeptRow& Row, const tDatabaseRec& Rec, std::pmr::memory_resource* Bytes);
    // A kept row as a record; without its name where the caller compares only the values.
    void unpackKeptRow(const TKeptRow& Row, tDatabaseRec& Rec, bool WithName = true) const;
    static constexpr qsizetype kMostKeptRows = 150000;
    QHash<QByteArray, TFolderRows> KeptFolders;  // by the stored form of the folder
    QList<QByteArray> KeptFolderOrder;           // oldest first
    // The records of the kept folders, by ID. Their nodes come from a pool of their own: a run
    // keeps up to a hundred thousand and more, made in one go, which the general heap hands out
    // far more slowly.
    // Memory for them that the system may give in large pages: a read of every row fills tens of
    // megabytes at once, and each small page met for the first time costs more than the row.
    TLargePages KeptRowsPages;
    std::pmr::unsynchronized_pool_resource KeptRowsPool{std::pmr::pool_options{0, 64 << 10}, &KeptRowsPages};
    std::pmr::unordered_map<int32_t, TKeptRow> KeptRows{&KeptRowsPool};
    // The names and slots of the rows kept by the read of every row, which their QByteArrays only
    // point at: everything that holds one (the kept rows and folders, ByKey) goes before it does.
    TLargePages KeptRowsBytes;
    // Bytes of KeptRowsBytes as a QByteArray that points at them.
    QByteArray keptBytes(const char* Data, qsizetype Size);
    // Size bytes from Data, copied into Memory and held there (nothing when Size is 0).
    static QByteArray bytesIn(std::pmr::memory_resource& Memory, const char* Data, qsizetype Size);
    // Drops every kept row and gives their memory back.
    void releaseKeptRows();
    // The rows that one attachment read of a read of every row shared by several, kept as that
    // read keeps them, in memory of their own (which stays as long as the rows do, in KeptParts)
    // until they join the kept rows.
    struct TRowsPart {
        TLargePages Bytes;  // the rows' names and slots
        // Made once for as many rows as a read keeps, in memory of their own that only the rows
        // read fill (a vector grown as rows come would leave its earlier buffers behind, as many
        // bytes again, each page of which is met once); it goes back whole once they have joined
        // the kept rows.
        TLargePages RowPages;
        std::pmr::vector<TKeptRow> Rows{&RowPages};
        std::vector<std::pair<int32_t, tSlots<QString>>> OrigNames;
        std::vector<int32_t> TopLevel;  // rows without a parent
        std::atomic<int64_t>* RowsOfAllParts = nullptr;  // the rows the parts took so far
        int32_t Count = 0;              // rows of ID <> 0
        bool Keep = true;               // every row read could be kept
        bool Kept = false;              // its rows joined the kept rows
        bool Stopped = false;           // StopReadingRows ended the read
    };
    std::vector<std::unique_ptr<TRowsPart>> KeptParts;
    // A read of every row shared by several attachments.
    struct TRowsRead {
        std::vector<TRowsPart*> Parts;  // the connection's first
        std::atomic<int64_t> Rows{0};
        std::mutex Keeping;             // held while a part joins the kept rows
        std::vector<int32_t> TopLevel;  // of the parts kept
        TRowsRead() = default;
        TRowsRead& operator=(TRowsRead&& other) {
            Parts = std::move(other.Parts);
            Rows = other.Rows.load();
            TopLevel = std::move(other.TopLevel);
            return *this;
        }
    };
    // Reads the rows of q, open on its first row, into Part; Abort (or StopReadingRows, InThread)
    // ends the read early.
    void readRowsInto(TFbQuery& q, const TEntryPlaces& at, uint8_t CheckSlots, TRowsPart& Part, bool InThread,
                      const std::atomic<bool>& Abort) const;
    // The rows of a part read in full join the kept rows (Read.Keeping held meanwhile).
    void keepPart(TRowsPart& Part, TRowsRead& Read);
    // The read of every row shared by Parts attachments (this connection's among them), each
    // reading ranges of IDs, its rows joining the kept rows as soon as it is done; false, with
    // nothing kept, when it cannot be shared (the rows must then be read here alone). Raises as
    // the connection's own read raises; every other attachment is gone when it returns.
    bool readAllRowsInParts(int Parts, bool InThread, uint8_t CheckSlots, TRowsRead& Read);
    // How many attachments share the read of every row.
    int rowReadParts();
    QByteArray LastLookedUpFolder;               // a folder looked up once and not read yet
    // The kept folder of the last look-up answered from KeptFolders, and its stored form; null
    // whenever KeptFolders gains or loses a folder.
    const TFolderRows* LastFolderRows = nullptr;
    QByteArray LastFolderKey;
    bool LastLookedUpValid = false;
    // The ID of the item of this stored name when the kept folders know it (0: no record); false
    // when the database must be asked.
    bool lookUpInFolderRows(const QString& form, const QByteArray& key, int32_t& id);
    // The folder of the last KeptRecordIsCurrent: the entries of one folder come one after
    // another, and each of their stored paths is the folder's part (found once, as FindRecord
    // makes a path) followed by the name's bytes when the name is plain.
    struct TCheckedFolder {
        TCompactText Folder;      // the entries' folder text
        QByteArray Key;           // the folder's part of the stored paths, '/' included; then a name
        qsizetype FolderSize = -1;  // the folder's part in Key; -1: its entries go the usual way
        bool Known = false;         // made for Folder
        int32_t ParentID = -1;      // the ID of the folder's row as the early rows know it; -1: not yet
    } CheckedFolder;
    // Whether the run's slots and base folders let a kept row settle an entry at all.
    bool keptRowsCanSettle() const;
    // f made for the entry's folder (from the entry, whose name is plain).
    void checkFolderOf(const TFileListEntry& entry, TCheckedFolder& f) const;
    // Whether a kept row's slots (packed as TKeptRow::Slots) say what the entry says, for the run's
    // two slots; Checked: the slots a partial row was read with.
    bool rowSlotsAreCurrent(const TFileListEntry& entry, uint8_t SlotMask, const char* Slots, bool Partial,
                            uint8_t Checked) const;
    // The rows of a read of every row made in the thread of StartCountingEntries, by their stored
    // names, each as soon as it is read: until the rows are grouped into their folders and the
    // thread is done, the check of an unchanged file asks these (earlyRecordIsCurrent) without the
    // database lock, so that the listing settles the files whose rows are read while it goes on.
    // The reading threads fill it, each slot claimed once and never changed after; its rows point
    // into the memory of the rows read (KeptParts, KeptRowsBytes), so it is dropped, under
    // EarlyGate, before that memory goes, and once the rows are grouped.
    struct TEarlySlot {
        uint32_t State;  // 0 free, 1 being filled, 2 filled; read and written as an atomic
        int32_t KeyLength;
        uint64_t Hash;
        const char* Key;
        const char* Slots;  // packed as TKeptRow::Slots
        int32_t FileID;
        int32_t ParentID;
        uint8_t SlotMask;
        bool ParentIsNull;
        bool HasOrigNames;
        bool Partial;
    };
    struct TEarlyRows {
        TLargePages Memory;
        TEarlySlot* Slots = nullptr;
        size_t Mask = 0;        // the number of slots (a power of two) less one
        size_t MostFilled = 0;  // no more rows are taken beyond this many
        std::atomic<size_t> Filled{0};
        uint8_t CheckedSlots = 0;
    };
    std::shared_mutex EarlyGate;
    std::unique_ptr<TEarlyRows> EarlyRows;  // made and dropped with EarlyGate held alone
    std::mutex EarlyFolderLock;             // held while EarlyFolder is used
    TCheckedFolder EarlyFolder;
    void openEarlyRows(uint8_t CheckSlots);
    void closeEarlyRows();
    // Called by the reading threads for every row read in full (ParentIsNull: PARENTID is null).
    void publishEarly(const TKeptRow& Row, bool ParentIsNull) const;
    const TEarlySlot* findEarly(QByteArrayView Key) const;
    // KeptRecordIsCurrent's comparison against the early rows; false for a row not read yet.
    bool earlyRecordIsCurrent(const TFileListEntry& entry);
    void loadFolderRows(const QString& folderForm, const QByteArray& folder);
    void forgetFolderRows();
    // A record written: it leaves the kept rows, and its folder (and the folder of NewPath, its
    // stored path now, when given) no longer tells the whole truth.
    void forgetKeptRow(int32_t id, const QByteArray* NewPath = nullptr);
    // The number of rows (ID <> 0), counted once and then kept up as rows are added and deleted;
    // -1 when it must be counted again.
    int32_t KnownEntryCount = -1;
    // The last answer of the query for any row, and the connection's count of changes it was
    // given at (-1: none kept). The volume slots ask it several times before anything is written.
    bool HadEntries = false;
    int64_t HadEntriesAt = -1;
    // The count needs every row read once anyway: the same read keeps the rows (when there are no
    // more than kMostKeptRows), grouped into the folders that name them as parent, so that the
    // comparison and the copy loop find every record in memory (as far as the check of each item
    // needs it, see TKeptRow::Partial). Until a row is written, every row
    // of the file is kept: a name in a folder that has no kept rows has no record (ByKey answers
    // for names that no folder row holds, such as a row whose parent is no row).
    bool AllRowsKept = false;
    // While AllRowsKept: by its exact stored name, every kept row that the kept folder its name
    // names does not hold (look-ups in a folder that has kept rows go to that folder).
    QHash<QByteArray, int32_t> ByKey;
    // Counts the rows in one read of the whole table and keeps them as above; raises as the
    // engine does (nothing is kept then). InThread: in the thread of StartCountingEntries, which
    // gives the count (CountBeforeRows) as soon as the read has made it, before it groups the rows,
    // and stops, keeping none, once StopReadingRows is set (-1 when that cut the read short).
    // The rows are kept partial, as far as the check needs the slots in CheckSlots (bit n: slot n),
    // or whole when it is 0. A large file is read in parts at once (rowReadParts).
    int32_t countAndKeepAllRows(bool InThread, uint8_t CheckSlots);
    // The slots of the run (LeftVolIdx, RightVolIdx) as bits.
    uint8_t runSlots() const;
    std::atomic<int32_t> CountBeforeRows{-1};
    std::atomic<bool> StopReadingRows{false};
    // Ends the thread's read of the rows early (closing needs none of them) and waits for it.
    void StopBackgroundWork();
    std::thread EntryCounter;
    // The configuration row as last read or written; dropped by anything that may change it
    // otherwise (a script, a rollback, closing, opening). Its own lock: it is asked for without
    // the database lock.
    std::mutex KeptConfigLock;
    std::optional<tDBConfigRec> KeptConfigRow;
    void keepConfig(const tDBConfigRec* rec);
    std::mutex EntryCounterJoin;
    std::exception_ptr EntryCountFailure;  // what the count in its thread raised
    void AwaitBackgroundWork() override;
    // Set by the thread of StartCountingEntries as its last step: whatever it kept is in place.
    std::atomic<bool> EntryCounterDone{false};
    bool BackgroundWorkOver() const override { return EntryCounterDone.load(std::memory_order_acquire); }
    // KeptRecordIsCurrent's comparison, with the database entered.
    bool keptRecordIsCurrent(const TFileListEntry& entry);
};

// Loads the client library once per process by trying a connection that cannot succeed.
void PreloadDatabaseClientLibrary();
// Process set-up before the first attachment: points FIREBIRD_LOCK at the program's runtime folder
// ("firebird", mode 0700) unless it is set, since the shared /tmp/firebird admits only the account
// that made it; and makes the C library's character set UTF-8 when it is not.
void EnsureFirebirdLockFolder();

// The creation script after its first statement, and the upgrade steps, as statement lists
// ("COMMIT WORK" commits).
QList<QByteArray> CreationStatements();
QList<QByteArray> UpgradeStatements(int32_t step);
