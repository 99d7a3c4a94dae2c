// TFolderContents: the database records of the items of one folder held in memory, each with the
// older versions (alternates) of the item, written as one binary blob and read back from one.
// The Firebird database keeps no such blobs (its WriteFolderContents does nothing and its
// ReadFolderContents finds none), so blobs live in memory streams only; the preparation makes one
// object per run for its cache walkers.
//
// The blob, little-endian; an int32 is signed, a "text" is an int32 byte length L followed by L
// bytes (nothing when L <= 0):
//   int32 0x01020304 (start marker), int32 item count N,
//   N times: text (the item's name as List holds it), then the entry:
//     int32 A (alternates), A times: text (name), int32 Kind, SeqID, SeqNum,
//       DependsOnSequenceNumber, text DependsOnPathnameAW;
//     int32 5, five texts (the OrigNames of slots 1 to 5);
//     int32 210, 210 bytes (tDBFileRec of slots 1 to 5, 42 bytes each);
//   int32 0x04030201 (end marker).
//
// Failure contract: a blob is outside input. ReadFromStream never trusts a length or count: a
// wrong marker raises "Invalid Folder Contents Data (1)", a negative item count "(2)", an entry
// with a name count other than 5 "TEntryInfo data error (1)", a volume block other than 210 bytes
// "TEntryInfo data error (2)" (all Exception), and data that ends early EReadError ("Stream read
// error"); on any of them the object is left empty.
#pragma once

#include "database/sync_database.h"
#include "filesystem/file_list_entry.h"
#include "foundation/ansi_string_list.h"
#include "foundation/basics.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

inline constexpr int32_t FolderContentsStartMarker = 0x01020304;
inline constexpr int32_t FolderContentsEndMarker = 0x04030201;

// One older version of an item.
class TAlternatesInfo : public TObject {
public:
    int32_t Kind = 0;
    int32_t SeqID = 0;
    int32_t SeqNum = 0;
    int32_t DependsOnSequenceNumber = 0;
    QByteArray DependsOnPathnameAW;

    // The four numbers as 16 bytes, then the text.
    void WriteToStream(QIODevice& Stream) const;
    void ReadFromStream(QIODevice& Stream);
};

// One item: its alternates (compact names, each with its TAlternatesInfo; null when there are
// none), the OrigNames of slots 1 to 5 as compact texts, and the five volume parts.
struct TEntryInfo {
    TEntryInfo() = default;
    TEntryInfo(TEntryInfo&&) noexcept = default;
    TEntryInfo& operator=(TEntryInfo&& other) noexcept {
        if (this != &other) {
            FreeAlternates();
            Alternates = std::move(other.Alternates);
            Names = std::move(other.Names);
            Vols = other.Vols;
        }
        return *this;
    }
    ~TEntryInfo() { FreeAlternates(); }

    std::unique_ptr<TAnsiStringList> Alternates;
    std::array<QByteArray, 6> Names;  // 1..5
    tSlots<tDBFileRec> Vols{};

    // Frees the alternates list with the TAlternatesInfo objects it carries.
    void FreeAlternates();
    void WriteToStream(QIODevice& Stream) const;
    void ReadFromStream(QIODevice& Stream);
};

class TFolderContents {
public:
    explicit TFolderContents(tSyncDatabase* ADatabase);
    ~TFolderContents();
    TFolderContents(const TFolderContents&) = delete;
    TFolderContents& operator=(const TFolderContents&) = delete;

    QString FolderPath;
    // The items' names as compact texts; each item's object is its index into Info.
    TAnsiStringList List;
    std::vector<TEntryInfo> Info;  // grown 1000 entries at a time
    int32_t InfoCount = 0;
    tSyncDatabase* Database = nullptr;
    bool Changed = false;  // an item was added since the last Clear

    void Clear();
    void Enter();
    void Leave();
    bool Empty() const { return List.Count() == 0; }

    // The index of the new item in List. An existing item of the name is never looked up: every
    // call adds an item.
    int32_t AddRecord(const QString& ItemName, tDatabaseRec& rec);
    // The entry as a record for the database's left and right slots, under the entry's name, with
    // the entry's alternates.
    int32_t AddRecord(const TFileListEntry& entry, bool MightBeListedAlready);
    // Marks the alternates on the right slot of dbrec and fills Info's alternates from the entry's
    // list of older versions (their names decoded for the version data). Always true.
    bool AddAlternates(tDatabaseRec& dbrec, TEntryInfo& Info, const TFileListEntry& entry);

    void WriteToStream(QIODevice& Stream);
    // Reads from position 0; see the failure contract above.
    void ReadFromStream(QIODevice& Stream);
    // Clears, takes APath as the folder and reads the blob the database holds for it, if any.
    void ReadFromDatabase(tSyncDatabase* DB, const QString& APath);
    void WriteToDatabase(tSyncDatabase* DB);

    // The index of the item of that name in List as stored (compact text), or -1.
    int IndexOfName(const QString& ItemName) const;
    // The entry of the List item at Index, or null.
    const TEntryInfo* EntryAt(int Index) const;

private:
    // A new entry at the end of Info; its index.
    int32_t newEntry();
    std::recursive_mutex CritSect;
};

// Enter/Leave for a scope.
class TFolderContentsLock {
public:
    explicit TFolderContentsLock(TFolderContents& fc) : Fc(fc) { Fc.Enter(); }
    ~TFolderContentsLock() { Fc.Leave(); }
    TFolderContentsLock(const TFolderContentsLock&) = delete;
    TFolderContentsLock& operator=(const TFolderContentsLock&) = delete;

private:
    TFolderContents& Fc;
};
