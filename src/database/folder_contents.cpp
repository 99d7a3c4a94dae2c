/*
 * Collects the records of one folder's items and converts them to and from a binary blob. Adding
 * an item fills a fresh slot of Info and then appends the name to List with that slot's number;
 * writing walks List and follows the numbers, and reading rebuilds both in the same order. The
 * stream helpers raise an exception on any short transfer, so a reader needs no checks of its own
 * between fields. Public methods that change or stream the data take a recursive lock, which lets
 * them call one another.
 */
#include "database/folder_contents.h"

#include "filesystem/name_suffixes.h"
#include "foundation/ansi_string_stream.h"
#include "foundation/compact_string.h"

#include <QBuffer>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace {

// Name and volume slots count from 1, so loops over them run from 1 to 5 inclusive.
constexpr int32_t kNameCount = 5;
constexpr int32_t kVolsBytes = 5 * int32_t(sizeof(tDBFileRec));
// The block is copied to and from memory as raw bytes, so a change in the record's size would make
// existing blobs unreadable; the build stops instead.
static_assert(kVolsBytes == 210, "the volume block of an entry is a stored layout");
// The fewest bytes an item of a blob takes: its name text, the alternates count, the name count
// with five empty texts, and the volume block with its length.
constexpr qint64 kSmallestItem = 4 + 4 + 4 + kNameCount * 4 + 4 + kVolsBytes;
// Serves both as the step by which newEntry enlarges Info and as the upper limit of the first
// allocation in ReadFromStream.
constexpr size_t kInfoGrowth = 1000;

[[noreturn]] void readFailed() { throw EReadError(QStringLiteral("Stream read error")); }

void writeBytes(QIODevice& s, const char* data, qint64 size) {
    if (size > 0 && s.write(data, size) != size) throw EWriteError(QStringLiteral("Stream write error"));
}

void writeInt32(QIODevice& s, int32_t v) {
    char b[4];
    qToLittleEndian<int32_t>(v, b);
    writeBytes(s, b, 4);
}

void writeText(QIODevice& s, const QByteArray& t) {
    writeInt32(s, int32_t(t.size()));
    writeBytes(s, t.constData(), t.size());
}

// Exactly size bytes, or EReadError.
QByteArray readBytes(QIODevice& s, qint64 size) {
    if (size <= 0) return QByteArray();
    // A length taken from the data is checked against what is left before anything is allocated.
    if (!s.isSequential() && size > s.size() - s.pos()) readFailed();
    // A stream of unknown length is read in blocks, so that only data that is there is held.
    constexpr qint64 kBlock = 1 << 20;
    QByteArray b;
    // A read may deliver less than asked, so the loop goes on until the size is reached and fails
    // only when nothing comes. For 2,500,000 bytes it asks for 1,048,576 twice if each is
    // delivered in full, then for 402,848.
    while (b.size() < size) {
        const QByteArray part = s.read(std::min(kBlock, size - b.size()));
        if (part.isEmpty()) readFailed();
        b += part;
    }
    return b;
}

int32_t readInt32(QIODevice& s) {
    const QByteArray b = readBytes(s, 4);
    return qFromLittleEndian<int32_t>(b.constData());
}

// A zero or negative length yields an empty text and consumes just the four length bytes.
QByteArray readText(QIODevice& s) { return readBytes(s, readInt32(s)); }

// The pointer is a number in disguise and must not be dereferenced or deleted. Index 0 becomes a
// null pointer, so a null object in List means the first entry, not a missing one.
TObject* indexObject(int32_t index) { return reinterpret_cast<TObject*>(intptr_t(index)); }
int32_t objectIndex(TObject* object) { return int32_t(reinterpret_cast<intptr_t>(object)); }

}  // namespace

// ---- TAlternatesInfo.

void TAlternatesInfo::WriteToStream(QIODevice& Stream) const {
    for (int32_t v : {Kind, SeqID, SeqNum, DependsOnSequenceNumber}) writeInt32(Stream, v);
    writeText(Stream, DependsOnPathnameAW);
}

void TAlternatesInfo::ReadFromStream(QIODevice& Stream) {
    Kind = readInt32(Stream);
    SeqID = readInt32(Stream);
    SeqNum = readInt32(Stream);
    DependsOnSequenceNumber = readInt32(Stream);
    DependsOnPathnameAW = readText(Stream);
}

// ---- TEntryInfo.

void TEntryInfo::FreeAlternates() {
    // The info objects were released into the list when added, so they are deleted before the list
    // itself goes. A second call finds no list and does nothing.
    if (!Alternates) return;
    for (int i = 0; i < Alternates->Count(); ++i) delete Alternates->Objects(i);
    Alternates.reset();
}

void TEntryInfo::WriteToStream(QIODevice& Stream) const {
    // A null list and an empty one are both written as 0, so an empty list comes back as null.
    const int count = Alternates ? Alternates->Count() : 0;
    writeInt32(Stream, count);
    for (int i = 0; i < count; ++i) {
        writeText(Stream, Alternates->Strings(i));
        const auto* info = static_cast<const TAlternatesInfo*>(Alternates->Objects(i));
        (info ? *info : TAlternatesInfo()).WriteToStream(Stream);
    }
    writeInt32(Stream, kNameCount);
    for (int n = 1; n <= kNameCount; ++n) writeText(Stream, Names[size_t(n)]);
    writeInt32(Stream, kVolsBytes);
    writeBytes(Stream, reinterpret_cast<const char*>(&Vols[1]), kVolsBytes);
}

void TEntryInfo::ReadFromStream(QIODevice& Stream) {
    // Without this, the alternates read below would be appended to those the entry already holds.
    FreeAlternates();
    const int32_t count = readInt32(Stream);
    for (int32_t i = 0; i < count; ++i) {
        // Each alternate takes at least its name length and 20 bytes of data: a count beyond what
        // is left ends in a read error before anything large is made.
        const QByteArray name = readText(Stream);
        auto info = std::make_unique<TAlternatesInfo>();
        info->ReadFromStream(Stream);
        if (!Alternates) Alternates = std::make_unique<TAnsiStringList>();
        Alternates->AddObject(name, info.release());
    }
    // The fixed counts double as a check that the reader is still in step with the layout after
    // the variable part.
    if (readInt32(Stream) != kNameCount) throw Exception(QStringLiteral("TEntryInfo data error (1)"));
    for (int n = 1; n <= kNameCount; ++n) Names[size_t(n)] = readText(Stream);
    if (readInt32(Stream) != kVolsBytes) throw Exception(QStringLiteral("TEntryInfo data error (2)"));
    const QByteArray vols = readBytes(Stream, kVolsBytes);
    std::memcpy(reinterpret_cast<char*>(&Vols[1]), vols.constData(), kVolsBytes);
}

// ---- TFolderContents.

TFolderContents::TFolderContents(tSyncDatabase* ADatabase) : Database(ADatabase) {}

TFolderContents::~TFolderContents() { Clear(); }

void TFolderContents::Enter() { CritSect.lock(); }

void TFolderContents::Leave() { CritSect.unlock(); }

void TFolderContents::Clear() {
    TFolderContentsLock lock(*this);
    // Destroying the entries frees their alternates. FolderPath and Database keep their values.
    Info.clear();
    InfoCount = 0;
    List.Clear();
    Changed = false;
}

// InfoCount is the number of entries in use, Info.size() the room: the first entry makes 1000, the
// 1001st makes 2000. Growing can move the entries, so a reference or pointer into Info must not be
// held across this call. The caller holds the lock.
int32_t TFolderContents::newEntry() {
    if (size_t(InfoCount) >= Info.size()) Info.resize(Info.size() + kInfoGrowth);
    Info[size_t(InfoCount)] = TEntryInfo();
    return InfoCount++;
}

int32_t TFolderContents::AddRecord(const QString& ItemName, tDatabaseRec& rec) {
    TFolderContentsLock lock(*this);
    Changed = true;
    const int32_t index = newEntry();
    TEntryInfo& e = Info[size_t(index)];
    for (int n = 1; n <= kNameCount; ++n) {
        e.Names[size_t(n)] = EncodeCompactStr(rec.OrigNames[size_t(n)], 0);
        e.Vols[size_t(n)] = rec.Vols[size_t(n)];
    }
    return List.AddObject(EncodeCompactStr(ItemName, 0), indexObject(index));
}

int32_t TFolderContents::AddRecord(const TFileListEntry& entry, bool) {
    TFolderContentsLock lock(*this);
    tDatabaseRec rec;
    FillDatabaseRecFromEntry(rec, entry, Database ? Database->LeftVolIdx : 0, Database ? Database->RightVolIdx : 0);
    const int32_t at = AddRecord(entry.GetName(), rec);
    if (entry.GetAlternates()) {
        // The returned position belongs to List, so the entry is reached through the stored index
        // rather than by using the position on Info.
        TEntryInfo& e = Info[size_t(objectIndex(List.Objects(at)))];
        AddAlternates(rec, e, entry);
        // AddAlternates marks rec after its volume parts were copied into the entry, so they are
        // copied once more to carry the mark over.
        for (int n = 1; n <= kNameCount; ++n) e.Vols[size_t(n)] = rec.Vols[size_t(n)];
    }
    return at;
}

// The parameter Info hides the member of the same name: here it is one entry, not the vector.
bool TFolderContents::AddAlternates(tDatabaseRec& dbrec, TEntryInfo& Info, const TFileListEntry& entry) {
    TFolderContentsLock lock(*this);
    tSyncDatabase::MarkBinaryDataFlag(dbrec, rtAlternates, Database ? Database->RightVolIdx : 0);
    Info.FreeAlternates();
    Info.Alternates = std::make_unique<TAnsiStringList>();
    const QStringList* names = entry.GetAlternates();
    if (!names) return true;
    for (const QString& name : *names) {
        DirType d;
        bool placeholder = false;
        DemangleDirEntry(name, d, placeholder, false, true, false);
        auto info = std::make_unique<TAlternatesInfo>();
        info->Kind = d.Kind;
        info->SeqID = int32_t(d.SeqID);
        info->SeqNum = int32_t(d.SeqNum);
        // With SeqID 3, SeqNum 7 and a depends number of 7, the value kept is 6; with SeqID 0 the
        // 7 stays.
        info->DependsOnSequenceNumber = d.DependsOnSeqNum;
        // A version never depends on itself: a number equal to its own stands for the one before.
        if (info->SeqID != 0 && info->DependsOnSequenceNumber >= 0 &&
            info->DependsOnSequenceNumber == info->SeqNum)
            --info->DependsOnSequenceNumber;
        Info.Alternates->AddObject(EncodeCompactStr(name, 0), info.release());
    }
    return true;
}

void TFolderContents::WriteToStream(QIODevice& Stream) {
    TFolderContentsLock lock(*this);
    writeInt32(Stream, FolderContentsStartMarker);
    writeInt32(Stream, List.Count());
    for (int i = 0; i < List.Count(); ++i) {
        writeText(Stream, List.Strings(i));
        const int32_t index = objectIndex(List.Objects(i));
        // Checked before Info is indexed. When it throws, the start marker and the earlier items
        // are already in the stream.
        if (index < 0 || index >= InfoCount) throw ERangeError(QStringLiteral("List index out of bounds"));
        Info[size_t(index)].WriteToStream(Stream);
    }
    writeInt32(Stream, FolderContentsEndMarker);
}

void TFolderContents::ReadFromStream(QIODevice& Stream) {
    TFolderContentsLock lock(*this);
    Clear();
    try {
        if (!Stream.isSequential() && !Stream.seek(0)) readFailed();
        if (readInt32(Stream) != FolderContentsStartMarker)
            throw Exception(QStringLiteral("Invalid Folder Contents Data (1)"));
        const int32_t count = readInt32(Stream);
        if (count < 0) throw Exception(QStringLiteral("Invalid Folder Contents Data (2)"));
        // Room for the items the data can hold at most, so that a made-up count allocates nothing;
        // a longer list grows as the items are read.
        qint64 room = count;
        if (!Stream.isSequential()) room = std::min<qint64>(room, (Stream.size() - Stream.pos()) / kSmallestItem);
        // The smallest item takes 246 bytes, so a count of 1,000,000 with 2,500 bytes left gives
        // room for 10, and 110 entries are made. A genuine list of 5000 starts with 1000 and grows
        // through newEntry.
        Info.resize(size_t(std::min<qint64>(room + 100, qint64(kInfoGrowth))));
        for (int32_t i = 0; i < count; ++i) {
            const QByteArray name = readText(Stream);
            const int32_t index = newEntry();
            Info[size_t(index)].ReadFromStream(Stream);
            // The name joins List once its entry has been read completely, so a listed item refers
            // to a finished entry.
            List.AddObject(name, indexObject(index));
        }
        if (readInt32(Stream) != FolderContentsEndMarker)
            throw Exception(QStringLiteral("Invalid Folder Contents Data (1)"));
    } catch (...) {
        // Drops the items read so far before the error goes on to the caller; the recursive lock
        // is still held here.
        Clear();
        throw;
    }
}

// With no database or no blob for the path, the object ends up empty but already carries the new
// FolderPath.
void TFolderContents::ReadFromDatabase(tSyncDatabase* DB, const QString& APath) {
    Clear();
    FolderPath = APath;
    if (!DB) return;
    QByteArray blob;
    if (!DB->ReadFolderContents(APath, blob)) return;
    QBuffer buffer(&blob);
    buffer.open(QIODevice::ReadOnly);
    ReadFromStream(buffer);
}

void TFolderContents::WriteToDatabase(tSyncDatabase* DB) {
    if (DB) DB->WriteFolderContents(this);
}

// The name is encoded once, in the same way as AddRecord does, and compared byte for byte. Of
// several items with the same name the first is found.
int TFolderContents::IndexOfName(const QString& ItemName) const {
    const QByteArray key = EncodeCompactStr(ItemName, 0);
    for (int i = 0; i < List.Count(); ++i)
        if (List.Strings(i) == key) return i;
    return -1;
}

// The pointer leads into Info and is good until the next item is added or the object is cleared.
const TEntryInfo* TFolderContents::EntryAt(int Index) const {
    if (Index < 0 || Index >= List.Count()) return nullptr;
    const int32_t index = objectIndex(List.Objects(Index));
    return index >= 0 && index < InfoCount ? &Info[size_t(index)] : nullptr;
}
