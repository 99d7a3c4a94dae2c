// The reader of the legacy file-list database (".syncdb"): a set of files of fixed 456-byte
// records beside each other, named from the base name B: B + "part" + n for part n (record 0 the
// part's configuration, then its records in sort order), B + "idx" with the first item name of
// parts 1 .. k (absent when there is only part 0), and the older single-file form B itself, read
// when B + "part0" is missing. The program reads such a database only once, to take it over into
// a new Firebird database; it never writes one.
//
// The files are outside input: every length they hold (short strings, chunk lengths, block
// lengths, counts, index lines) is checked against its field and against the file; a record is
// read as bytes with explicit little-endian reads, never through a cast.
//
// Opening is read-only and creates nothing: a missing part reads as an empty one, and the
// single-file form is read where it is.
//
// Failure contract: a part or index that cannot be read for lack of access raises
// ESyncDatabaseException "Database might be in use by another profile"; a part too large for
// memory "Out of memory"; binary-record look-ups without a loaded part "No db part loaded".
// Inconsistent binary data gives an empty block and a run-log line, never an exception.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

enum class tV4RecordTypes : uint8_t { rtMain = 0, rtMD5 = 1, rtAlternates = 2, rtLongName = 3, rtAny = 4 };

inline constexpr int V4RecordSize = 456;
// Data bytes one binary record carries at most.
inline constexpr int V4ChunkDataMax = 430;
// Parts whose configuration says this version or less hold the old item layout.
inline constexpr int32_t V4LastOldLayoutVersion = 13;
inline constexpr int32_t V4CurrentVersion = 16;

// One volume slot of an item record.
struct tV4VolumeRec {
    uint8_t LastAction = 0;
    double LastActionTime = 0;
    int64_t ItemTime = 0;
    int64_t ItemSize = 0;
    uint32_t ItemFlags = 0;
};

// One 456-byte record in any of its layouts: configuration (record 0), item, binary chunk, or an
// item of the old layout. The accessors read the bytes of the layout they belong to; slots are
// numbered 1 to 5.
struct tV4DatabaseRec {
    std::array<uint8_t, V4RecordSize> Bytes{};

    // ---- Item and binary records.
    uint8_t RecordType() const { return Bytes[0]; }
    int32_t FileID() const { return I32(1); }
    // Item: the name (compact 8-bit text) or its first 255 bytes.
    QByteArray PathnameAWP() const { return ShortString(5, 255); }
    tV4VolumeRec Vol(int slot) const;
    int32_t SimpleAdditionalRecords() const { return I32(406); }
    // Binary chunk.
    int32_t FileID2() const { return I32(1); }
    int32_t Index() const { return I32(5); }
    uint16_t ThisLen() const { return U16(9); }
    uint16_t UserWord() const { return U16(11); }
    uint32_t TotalLen() const { return U32(13); }
    static constexpr int BinaryDataOffset = 17;
    static constexpr int BinaryDataSize = 439;

    // ---- Configuration record.
    QByteArray SysID(int slot) const { return ShortString(16 * (slot - 1), 15); }
    uint32_t VolID(int slot) const { return U32(80 + 4 * (slot - 1)); }
    QByteArray VolLabel(int slot) const { return ShortString(100 + 21 * (slot - 1), 20); }
    double LastUsed(int slot) const { return F64(208 + 8 * (slot - 1)); }
    int32_t VolFlags(int slot) const { return I32(248 + 4 * (slot - 1)); }
    int32_t NextFileID() const { return I32(268); }
    int64_t VolSize(int slot) const { return I64(272 + 8 * (slot - 1)); }
    int32_t Version() const { return I32(312); }
    int32_t FileCount() const { return I32(316); }

    // ---- Raw access at a byte offset inside the record.
    uint16_t U16(int offset) const;
    uint32_t U32(int offset) const;
    int32_t I32(int offset) const { return int32_t(U32(offset)); }
    uint64_t U64(int offset) const;
    int64_t I64(int offset) const { return int64_t(U64(offset)); }
    double F64(int offset) const;
    // A length byte and up to capacity bytes; a length byte above the capacity reads as the capacity.
    QByteArray ShortString(int offset, int capacity) const;
    void PutU32(int offset, uint32_t value);
    void PutU64(int offset, uint64_t value);
};
static_assert(sizeof(tV4DatabaseRec) == V4RecordSize, "one record is 456 bytes in memory too");

// Item names in the order of a part: names beginning with "\..\" after all others; otherwise
// without regard to case, then the upper-cased forms ordinally, then with regard to case.
int CompareV4Names(const QString& a, const QString& b);

// The abstract legacy database: the fields and the operations the reader shares.
class tSyncV4Database {
public:
    tSyncV4Database() = default;
    virtual ~tSyncV4Database() = default;
    tSyncV4Database(const tSyncV4Database&) = delete;
    tSyncV4Database& operator=(const tSyncV4Database&) = delete;

    int32_t FEntryCount = 0;  // records 1 .. in the loaded part
    int32_t FFileCount = 0;  // item records among them
    bool FInDumpDatabase = false;
    QString dbfilename;  // base name
    int32_t LoadedPart = -1;
    int32_t LeftVolIdx = 0, RightVolIdx = 0, ThirdVolIdx = 0;
    QString LeftPathOffset, RightPathOffset;
    bool ReadOnly = true;
    bool Open = false;
    bool NoMoreMemory = false;
    bool TakeFromPathIsRight = false;
    QString TakeFromPath;

    virtual int32_t GetPartEntryCount();
    virtual int32_t GetPartFileCount();
    // The record number of the record with that key, or -1. Raises "No db part loaded".
    virtual int32_t FindRecord(tV4RecordTypes RecordType, int32_t FileID, int32_t Index) = 0;
    // Record num (0: the configuration) of the loaded part; false outside 0 .. FEntryCount.
    virtual bool ReadRecord(int32_t num, tV4DatabaseRec& rec) = 0;
    // The data block of one kind of an item, with its user word (bits 0-14) and, when the block
    // carries one, its 64-bit user value (else 0). nullopt when the block has no valid first
    // chunk; an empty block (and a run-log line) when its chain of chunks is inconsistent.
    virtual std::optional<QByteArray> GetBinaryData(int32_t FileID, tV4RecordTypes DataType, uint16_t& _UserWord,
                                                    uint64_t* UserQWord);
    virtual void CheckDatabaseAfterOpen() {}
    virtual bool OpenDatabase(const QString& pathname, bool _ReadOnly) = 0;
    virtual bool ReserveSpace(int32_t entrycount, int32_t absmincount) { return true; }
    // The rest of a name longer than 255 bytes.
    virtual QByteArray GetLongName(const tV4DatabaseRec& dbrec);
    // The item's whole name as compact 8-bit text.
    virtual QByteArray GetCompleteNameAW(const tV4DatabaseRec& dbrec);
    // The stored names of the item's older versions ("\" separators), sorted and without
    // duplicates, leaving out the one that is the item itself on slot VolIdx (0 means 1); nullptr
    // when the item has no such data.
    virtual std::unique_ptr<QStringList> GetAlternates(const tV4DatabaseRec& dbrec, int32_t VolIdx);
    virtual void CountFiles() = 0;
    virtual bool LoadPart(int32_t PartNumber) = 0;
    virtual int32_t GetPartCount() = 0;
    virtual bool IsEmpty() { return GetPartFileCount() == 0 && GetPartCount() <= 1; }

    void Enter() { CritSect.lock(); }
    void Leave() { CritSect.unlock(); }

protected:
    std::recursive_mutex CritSect;
};

// The legacy database held in memory one part at a time.
class tSyncSimpleMemDatabase : public tSyncV4Database {
public:
    // Empty: one zeroed configuration record, no index, no part loaded.
    tSyncSimpleMemDatabase();
    ~tSyncSimpleMemDatabase() override;

    // Element 0 the configuration, elements 1 .. FEntryCount the loaded part (spare ones beyond).
    std::vector<tV4DatabaseRec> Data;
    bool GotIndex = false;
    bool WaitingDoesNotHelpSaving = false;
    bool Changed = false;  // stays false: nothing is ever modified or saved
    QList<QByteArray> Parts;  // the index lines: first item name of part 1, 2, ...
    QList<QPair<QString, int32_t>> PartsIndex;  // the same names decoded, with their part, in name order

    // Reads the index when there is one (no part loaded yet), else loads part 0.
    bool OpenDatabase(const QString& pathname, bool _ReadOnly) override;
    bool ReadRecord(int32_t num, tV4DatabaseRec& rec) override;
    int32_t FindRecord(tV4RecordTypes RecordType, int32_t FileID, int32_t Index) override;
    void CountFiles() override;
    // Replaces the loaded part by part PartNumber; a missing part loads empty. False when its
    // records could not be read (nothing loaded then).
    bool LoadPart(int32_t PartNumber) override;
    int32_t GetPartCount() override { return int32_t(Parts.size()) + 1; }
    // A part of the old layout becomes one of item records numbered 1 .. in record order.
    void CheckDatabaseAfterOpen() override;
    bool ReserveSpace(int32_t entrycount, int32_t absmincount) override;

    // One zeroed configuration record of the current version, no records, no part.
    void AllocateClean();
    void OpenIndex();
    void BuildPartIndex();
    // The part that holds (or would hold) the item of that name.
    int32_t PartOfName(const QByteArray& nameAW);
    // Raises "Database might be in use by another profile" for errors that mean the file is held
    // by someone else or closed to this user.
    static void RaiseIfLocked(int error);

private:
    QString partFileName(int32_t n) const;
    // Reads a part file; 0 when read, -1 when there is no such file (or too short for a
    // configuration record), 1 when its records could not be read.
    int readPartFile(const QString& fileName);
};

// The label of the GUI thread's progress dialog shows Text while the dialog is shown; elsewhere
// (another thread, no dialog up) nothing happens. The take-over of a legacy database counts its
// records there.
void ShowLegacyDatabaseProgress(const QString& Text);
