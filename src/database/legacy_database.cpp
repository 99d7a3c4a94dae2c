/*
 * Turns fixed-size records into item names, sizes and data blocks, holding one part at a time in
 * the array Data. OpenDatabase either reads the index, after which a part must be loaded before
 * look-ups by key work, or loads part 0 at once. LoadPart fills Data through readPartFile, counts
 * the item records and converts the old layout; FindRecord, ReadRecord and GetBinaryData then work
 * on that array, and long names and older versions are built from data blocks. A record number is
 * therefore good only until the next load. The methods share one recursive mutex, since they call
 * one another while holding it.
 */
#include "database/legacy_database.h"

#include "database/database_log_lines.h"
#include "database/sync_database.h"
#include "filesystem/name_encoding.h"
#include "foundation/basics.h"
#include "foundation/compact_string.h"
#include "foundation/question_host.h"
#include "platform/file_names.h"

#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Also raised by OpenIndex for an index that is no regular file, is above kMostIndexBytes or ends
// before its stated size.
const QString kInUse = QStringLiteral("Database might be in use by another profile");

// The record array never grows beyond this unless one part needs more.
constexpr int32_t kArrayLimit = 200000 + 100;
// A part whose records would pass 2 GB in memory.
constexpr int64_t kMostEntries = 4709392;
// An index of first names larger than this is no index of the program's.
constexpr qint64 kMostIndexBytes = 4 * 1024 * 1024;

// Reads exactly size bytes at offset; false on an error or a short file.
bool readAt(int fd, char* into, int64_t size, int64_t offset) {
    while (size > 0) {
        // One call asks for at most 1 GiB, and a call may deliver less than asked; the loop then
        // goes on from where it stopped. An interrupted call is repeated, while 0 bytes means the
        // end of the file came too early.
        const ssize_t n = ::pread(fd, into, size_t(std::min<int64_t>(size, 1 << 30)), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= n;
        offset += n;
    }
    return true;
}

// Owns a file descriptor and closes it on every way out, exceptions included. Copying is barred
// because two owners would close the same descriptor twice; a negative one, from a failed open, is
// left alone.
class TFd {
public:
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Fd;
};

}  // namespace

// ---- tV4DatabaseRec.

uint16_t tV4DatabaseRec::U16(int offset) const { return qFromLittleEndian<uint16_t>(Bytes.data() + offset); }
uint32_t tV4DatabaseRec::U32(int offset) const { return qFromLittleEndian<uint32_t>(Bytes.data() + offset); }
uint64_t tV4DatabaseRec::U64(int offset) const { return qFromLittleEndian<uint64_t>(Bytes.data() + offset); }

double tV4DatabaseRec::F64(int offset) const {
    // The bits go through an integer so that the little-endian order of the file is honoured, and
    // memcpy moves them into the double without an aliasing cast.
    const uint64_t bits = U64(offset);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

QByteArray tV4DatabaseRec::ShortString(int offset, int capacity) const {
    // The text starts one byte after the length byte, so a field takes capacity + 1 bytes. With
    // capacity 15, a length byte of 200 still yields 15 bytes, which keeps the read inside the
    // field.
    const int len = std::min<int>(Bytes[size_t(offset)], capacity);
    return QByteArray(reinterpret_cast<const char*>(Bytes.data() + offset + 1), len);
}

void tV4DatabaseRec::PutU32(int offset, uint32_t value) { qToLittleEndian<uint32_t>(value, Bytes.data() + offset); }
void tV4DatabaseRec::PutU64(int offset, uint64_t value) { qToLittleEndian<uint64_t>(value, Bytes.data() + offset); }

tV4VolumeRec tV4DatabaseRec::Vol(int slot) const {
    tV4VolumeRec v;
    // A slot outside 1 to 5 yields the zeroed record instead of bytes from another field.
    if (slot < 1 || slot > 5) return v;
    // A slot takes 29 bytes: 1 for the action, three times 8 and 4 for the flags. Slot 1 starts at
    // 261, right after the name field (5 + 256); slot 5 starts at 377 and ends at 406, where
    // SimpleAdditionalRecords begins.
    const int base = 261 + 29 * (slot - 1);
    v.LastAction = Bytes[size_t(base)];
    v.LastActionTime = F64(base + 1);
    v.ItemTime = I64(base + 9);
    v.ItemSize = I64(base + 17);
    v.ItemFlags = U32(base + 25);
    return v;
}

int CompareV4Names(const QString& a, const QString& b) {
    static const QString up = QStringLiteral("\\..\\");
    const bool aUp = a.startsWith(up), bUp = b.startsWith(up);
    // Only one of the two has the prefix here, and that one sorts last. When both or neither have
    // it, the comparisons below decide.
    if (aUp != bUp) return aUp ? 1 : -1;
    int c = QString::compare(a, b, Qt::CaseInsensitive);
    if (c == 0) c = QString::compare(a.toUpper(), b.toUpper(), Qt::CaseSensitive);
    // This last step makes the order total: 0 comes back only for identical strings, so names that
    // differ in case alone still have a fixed order.
    if (c == 0) c = QString::compare(a, b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- tSyncV4Database.

int32_t tSyncV4Database::GetPartEntryCount() { return FEntryCount; }
int32_t tSyncV4Database::GetPartFileCount() { return FFileCount; }

std::optional<QByteArray> tSyncV4Database::GetBinaryData(int32_t FileID, tV4RecordTypes DataType, uint16_t& _UserWord,
                                                         uint64_t* UserQWord) {
    // Held for the whole assembly, as the block is spread over several records and a part loaded
    // in between would mix two parts. ReadRecord and FindRecord lock again, which the recursive
    // mutex allows.
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    _UserWord = 0;
    if (UserQWord) *UserQWord = 0;
    int32_t pos = FindRecord(DataType, FileID, 0);
    tV4DatabaseRec chunk;
    if (pos < 1 || !ReadRecord(pos, chunk)) return std::nullopt;
    const uint32_t total = chunk.TotalLen();
    const uint16_t thisLen = chunk.ThisLen();
    // A first chunk that claims more than the block or more than a record can carry counts as no
    // block at all, and nothing is logged.
    if (thisLen > total || thisLen > V4ChunkDataMax) return std::nullopt;

    const uint16_t word = chunk.UserWord();
    _UserWord = word & 0x7FFF;
    int dataOffset = tV4DatabaseRec::BinaryDataOffset;
    // Bit 15 of the user word says that a 64-bit value stands before the data; the caller gets
    // only the lower 15 bits. ThisLen does not count these 8 bytes, and a full chunk still fits:
    // 17 + 8 + 430 = 455 of 456 bytes.
    if (word & 0x8000) {
        if (UserQWord) *UserQWord = chunk.U64(dataOffset);
        dataOffset += 8;
    }
    // Each further chunk is a record of the part carrying at most 430 bytes: a longer block cannot
    // be complete, whatever its records claim.
    const bool fits = int64_t(total) - thisLen <= int64_t(GetPartEntryCount()) * V4ChunkDataMax;
    QByteArray data;
    // Tested before reserve, so that a false TotalLen cannot ask for gigabytes. In a part of 10
    // records, at most 4300 bytes may follow the first chunk.
    bool consistent = fits;
    if (consistent) {
        data.reserve(qsizetype(total));
        data.append(reinterpret_cast<const char*>(chunk.Bytes.data() + dataOffset), thisLen);
    }
    // A block of 1000 bytes may come as chunks 0, 1 and 2 with 430, 430 and 140 bytes. A block of
    // length 0 skips the loop and is returned empty without a log line.
    for (int32_t index = 1; consistent && data.size() < qsizetype(total); ++index) {
        ++pos;
        const auto isNext = [&](const tV4DatabaseRec& r) {
            return r.RecordType() == uint8_t(DataType) && r.FileID2() == FileID && r.Index() == index;
        };
        // In sort order the next chunk is the neighbouring record, so it is tried first. If it is
        // another record, the binary search looks for the key and pos continues from the place
        // found.
        if (!ReadRecord(pos, chunk) || !isNext(chunk)) {
            pos = FindRecord(DataType, FileID, index);
            if (pos < 1 || !ReadRecord(pos, chunk)) {
                consistent = false;
                break;
            }
        }
        const uint16_t len = chunk.ThisLen();
        // An empty chunk would bring the block no nearer to its end. As no chunk may pass the
        // total either, the loop can only end normally with exactly total bytes.
        if (len == 0 || len > V4ChunkDataMax || chunk.TotalLen() != total ||
            data.size() + len > qsizetype(total)) {
            consistent = false;
            break;
        }
        data.append(reinterpret_cast<const char*>(chunk.Bytes.data() + tV4DatabaseRec::BinaryDataOffset), len);
    }
    if (consistent) return data;

    // The block is dropped; its item is named by what can be read without this block.
    QString name = QStringLiteral("#") + QString::number(FileID);
    tV4DatabaseRec item;
    // For a broken long name only the 255 bytes in the item record are used: GetCompleteNameAW
    // would ask for the same broken block again and recurse without end. If the item is not found,
    // the number after "#" stands in for the name.
    const int32_t itemPos = FindRecord(tV4RecordTypes::rtMain, FileID, 0);
    if (itemPos > 0 && ReadRecord(itemPos, item))
        name = DecodeCompactStr(DataType == tV4RecordTypes::rtLongName ? item.PathnameAWP() : GetCompleteNameAW(item));
    DatabaseRunLog(QStringLiteral("Database inconsistency found, binary data removed for ") + name);
    return QByteArray();
}

QByteArray tSyncV4Database::GetLongName(const tV4DatabaseRec& dbrec) {
    uint16_t word = 0;
    // A missing block and an inconsistent one both become an empty rest, so the caller keeps the
    // first 255 bytes of the name.
    return GetBinaryData(dbrec.FileID(), tV4RecordTypes::rtLongName, word, nullptr).value_or(QByteArray());
}

QByteArray tSyncV4Database::GetCompleteNameAW(const tV4DatabaseRec& dbrec) {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    QByteArray name = dbrec.PathnameAWP();
    // Only a name that fills its field can have a continuation. One of exactly 255 bytes without
    // additional records is already whole and needs no search.
    if (name.size() == 255 && dbrec.SimpleAdditionalRecords() > 0) name += GetLongName(dbrec);
    return name;
}

std::unique_ptr<QStringList> tSyncV4Database::GetAlternates(const tV4DatabaseRec& dbrec, int32_t VolIdx) {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    if (VolIdx == 0) VolIdx = 1;
    uint16_t word = 0;
    const std::optional<QByteArray> block = GetBinaryData(dbrec.FileID(), tV4RecordTypes::rtAlternates, word, nullptr);
    // nullptr means there is no usable data; a list that is present but empty means that the
    // current file was the only version stored.
    if (!block || block->isEmpty()) return nullptr;
    const QString name = DecodeCompactStr(GetCompleteNameAW(dbrec));
    const tV4VolumeRec current = dbrec.Vol(VolIdx);
    auto list = std::make_unique<QStringList>();
    const auto* p = reinterpret_cast<const uint8_t*>(block->constData());
    // An entry has 24 bytes: time at 0, size at 8, flags at 20; the four bytes at 16 are not read.
    // A remainder shorter than an entry is ignored, so 50 bytes give two entries.
    for (qsizetype i = 0; i + 24 <= block->size(); i += 24) {
        const int64_t time = qFromLittleEndian<int64_t>(p + i);
        const int64_t size = qFromLittleEndian<int64_t>(p + i + 8);
        const uint32_t flags = qFromLittleEndian<uint32_t>(p + i + 20);
        // The current file itself.
        if (size == current.ItemSize && time == current.ItemTime) continue;
        list->append(MakeVersionedFileName(name, flags, 0, size, time, u'\\', size, 0, 0, 0, -1, 0));
    }
    // The case-sensitive second step gives names that differ only in case a fixed order.
    std::stable_sort(list->begin(), list->end(), [](const QString& a, const QString& b) {
        int c = QString::compare(a, b, Qt::CaseInsensitive);
        if (c == 0) c = QString::compare(a, b, Qt::CaseSensitive);
        return c < 0;
    });
    list->removeDuplicates();
    return list;
}

// ---- tSyncSimpleMemDatabase.

tSyncSimpleMemDatabase::tSyncSimpleMemDatabase() {
    Data.resize(1);
    LoadedPart = -1;
}

tSyncSimpleMemDatabase::~tSyncSimpleMemDatabase() = default;

QString tSyncSimpleMemDatabase::partFileName(int32_t n) const {
    return dbfilename + QStringLiteral("part") + QString::number(n);
}

void tSyncSimpleMemDatabase::RaiseIfLocked(int error) {
    // Other errors, such as a file that does not exist, return to the caller. readPartFile then
    // reports the part as absent, and LoadPart turns that into an empty part.
    if (error == EACCES || error == EPERM || error == EAGAIN || error == EBUSY) throw ESyncDatabaseException(kInUse);
}

void tSyncSimpleMemDatabase::AllocateClean() {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    // Record 0 must exist at all times, as the configuration is read from Data[0] without a size
    // check. LoadedPart is not touched; setting it is up to the caller.
    Data.assign(1, tV4DatabaseRec());
    Data[0].PutU32(312, uint32_t(V4CurrentVersion));
    FEntryCount = 0;
    FFileCount = 0;
}

bool tSyncSimpleMemDatabase::ReserveSpace(int32_t entrycount, int32_t absmincount) {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    if (entrycount < 1) entrycount = 1;
    if (Data.size() >= size_t(entrycount)) return true;
    // Up to kArrayLimit the wished size is granted; beyond it only the limit, or absmincount if
    // that is larger. readPartFile asks for 3000 spare records: 1000 entries get 4000 elements,
    // 198000 get 200100, and 300000 get just the 300001 they need.
    int32_t target = kArrayLimit;
    if (entrycount <= kArrayLimit) target = entrycount;
    else if (absmincount > kArrayLimit) target = absmincount;
    try {
        Data.resize(size_t(target));
        return true;
    } catch (const std::bad_alloc&) {
        NoMoreMemory = true;
        return false;
    }
}

bool tSyncSimpleMemDatabase::OpenDatabase(const QString& pathname, bool _ReadOnly) {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    Parts.clear();
    PartsIndex.clear();
    GotIndex = false;
    // The legacy files are only ever read: a request to write them is read-only all the same.
    ReadOnly = true;
    (void)_ReadOnly;
    dbfilename = pathname;
    // Stays false when reading the index or part 0 raises or fails.
    Open = false;
    LoadedPart = -1;
    AllocateClean();
    struct stat st;
    if (::stat(fsname::Encode(dbfilename + QStringLiteral("idx")).constData(), &st) == 0) {
        // With an index no part is loaded yet: FindRecord raises until LoadPart has been called,
        // and PartOfName tells which part to load for a name.
        OpenIndex();
        BuildPartIndex();
        GotIndex = true;
        Open = true;
        return true;
    }
    return LoadPart(0);
}

void tSyncSimpleMemDatabase::OpenIndex() {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    Parts.clear();
    const QByteArray name = fsname::Encode(dbfilename + QStringLiteral("idx"));
    TFd fd(::open(name.constData(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (fd.Fd < 0 || ::fstat(fd.Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMostIndexBytes)
        throw ESyncDatabaseException(kInUse);
    QByteArray text(qsizetype(st.st_size), '\0');
    if (!readAt(fd.Fd, text.data(), st.st_size, 0)) throw ESyncDatabaseException(kInUse);
    // Lines end in CR LF, LF or CR; a last line without an end counts, an end without a line not.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        // Empty lines are kept, because the position of a line is the number of its part.
        Parts.append(text.mid(start, i - start));
        // CR LF is taken as one end. Otherwise the LF would add an empty name and shift the
        // numbers of all later parts by one.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) Parts.append(text.mid(start));
}

void tSyncSimpleMemDatabase::BuildPartIndex() {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    PartsIndex.clear();
    for (qsizetype i = 0; i < Parts.size(); ++i) PartsIndex.append({DecodeCompactStr(Parts[i]), int32_t(i + 1)});
    // PartOfName searches by halving and needs this very order. Being stable, the sort leaves
    // equal names in part order, so the search settles on the highest of those parts.
    std::stable_sort(PartsIndex.begin(), PartsIndex.end(),
                     [](const QPair<QString, int32_t>& a, const QPair<QString, int32_t>& b) {
                         return CompareV4Names(a.first, b.first) < 0;
                     });
}

int32_t tSyncSimpleMemDatabase::PartOfName(const QByteArray& nameAW) {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    const QString name = DecodeCompactStr(nameAW);
    // The last part whose first name is not after the name; part 0 before every first name.
    const auto after = std::upper_bound(PartsIndex.cbegin(), PartsIndex.cend(), name,
                                        [](const QString& n, const QPair<QString, int32_t>& e) {
                                            return CompareV4Names(n, e.first) < 0;
                                        });
    // With first names "d" for part 1 and "m" for part 2, "a" gives 0, "f" gives 1 and "m" itself
    // gives 2.
    return after == PartsIndex.cbegin() ? 0 : std::prev(after)->second;
}

int tSyncSimpleMemDatabase::readPartFile(const QString& fileName) {
    TFd fd(::open(fsname::Encode(fileName).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.Fd < 0) {
        RaiseIfLocked(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd.Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < V4RecordSize) return -1;
    // Read into a local first, so Data stays as it is until the size of the part has been
    // accepted.
    tV4DatabaseRec config;
    if (!readAt(fd.Fd, reinterpret_cast<char*>(config.Bytes.data()), V4RecordSize, 0)) return -1;

    // One record is taken off for the configuration, and bytes after the last whole record are
    // ignored: 1000 bytes hold two whole records, hence one entry.
    const int64_t entries = st.st_size / V4RecordSize - 1;
    if (entries + 5000 > kMostEntries) throw ESyncDatabaseException(QStringLiteral("Out of memory"));
    FEntryCount = int32_t(entries);
    // The second argument is the least that must fit, every entry plus record 0; the bulk read
    // below writes that far without checking again.
    if (!ReserveSpace(FEntryCount + 3000, FEntryCount + 1)) {
        AllocateClean();
        throw std::bad_alloc();
    }
    Data[0] = config;
    // The records lie in memory exactly as in the file, so one read fills them all. An empty part
    // skips it, as there is nothing to fetch into Data[1].
    if (FEntryCount > 0 &&
        !readAt(fd.Fd, reinterpret_cast<char*>(Data[1].Bytes.data()), int64_t(FEntryCount) * V4RecordSize,
                V4RecordSize)) {
        AllocateClean();
        return 1;
    }
    return 0;
}

namespace {

// The shown progress dialog of the GUI thread, or none (another thread, a program without windows).
TFProgress* shownProgress() {
    // The thread is checked first, so the dialog is not touched from any other thread.
    if (!IsGuiThread) return nullptr;
    TFProgress* progress = FProgress();
    return progress && progress->Visible() ? progress : nullptr;
}

// Shows Text in the shown progress dialog's label for its lifetime; the text before comes back.
class TLoadingLabel {
public:
    explicit TLoadingLabel(const QString& Text) : progress_(shownProgress()) {
        if (!progress_) return;
        before_ = progress_->Label1.Caption();
        progress_->Label1.SetCaption(Text);
    }
    ~TLoadingLabel() {
        if (progress_) progress_->Label1.SetCaption(before_);
    }
    // A copy would put the earlier text back a second time when it is destroyed.
    TLoadingLabel(const TLoadingLabel&) = delete;
    TLoadingLabel& operator=(const TLoadingLabel&) = delete;

private:
    TFProgress* progress_;
    QString before_;
};

}  // namespace

void ShowLegacyDatabaseProgress(const QString& Text) {
    if (TFProgress* progress = shownProgress()) progress->Label1.SetCaption(Text);
}

bool tSyncSimpleMemDatabase::LoadPart(int32_t PartNumber) {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    const TLoadingLabel loading(QStringLiteral("Loading Vestrel Data"));
    // Set before anything can fail, so that after an exception or a false return no part counts as
    // loaded and FindRecord refuses to search.
    LoadedPart = -1;
    // Gives up the array left by an exceptionally large part. Sizes up to kArrayLimit lie below
    // this mark and are kept, so going from part to part does not allocate afresh each time.
    if (Data.size() > 205000) {
        Data.resize(1);
        Data.shrink_to_fit();
    }
    if (PartNumber < 0) return false;
    FEntryCount = 0;
    FFileCount = 0;
    int read = readPartFile(partFileName(PartNumber));
    // The older single-file form stands for part 0, read where it is.
    if (read < 0 && PartNumber == 0) read = readPartFile(dbfilename);
    // The file was there but its records could not be read; readPartFile has already emptied the
    // array, and the single-file form is not tried in its place.
    if (read > 0) return false;
    if (read < 0) {
        // No such part: an empty one. Nothing is created in a read-only database.
        AllocateClean();
        LoadedPart = PartNumber;
        Open = true;
        return true;
    }
    LoadedPart = PartNumber;
    // The count the configuration gives is not taken on trust: the records tell it.
    CountFiles();
    Open = true;
    // Must come after CountFiles: in the old layout byte 0 is the length of the name and not a
    // type, so the count just made means nothing there, and the conversion replaces it.
    CheckDatabaseAfterOpen();
    return true;
}

bool tSyncSimpleMemDatabase::ReadRecord(int32_t num, tV4DatabaseRec& rec) {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    // Record 0 is allowed, while spare elements beyond FEntryCount are refused although the array
    // holds them.
    if (num < 0 || num > FEntryCount || size_t(num) >= Data.size()) return false;
    rec = Data[size_t(num)];
    return true;
}

namespace {

// Sort order of binary records: type, then owning ID, then chunk number (both signed). Item
// records (type 0) come before every binary record.
int compareKey(const tV4DatabaseRec& r, uint8_t type, int32_t id, int32_t index) {
    if (r.RecordType() != type) return r.RecordType() < type ? -1 : 1;
    if (r.FileID2() != id) return r.FileID2() < id ? -1 : 1;
    if (r.Index() != index) return r.Index() < index ? -1 : 1;
    return 0;
}

}  // namespace

int32_t tSyncSimpleMemDatabase::FindRecord(tV4RecordTypes RecordType, int32_t FileID, int32_t Index) {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    if (LoadedPart < 0) throw ESyncDatabaseException(QStringLiteral("No db part loaded"));
    if (RecordType == tV4RecordTypes::rtMain) {
        // Item records stand in name order, not by ID, so they are searched one by one and Index
        // is not used. The cost grows with the number of items.
        for (int32_t i = 1; i <= FFileCount; ++i)
            if (Data[size_t(i)].RecordType() == 0 && Data[size_t(i)].FileID() == FileID) return i;
        return -1;
    }
    // Item records may stay in the range: type 0 sorts below every binary type, so the search
    // moves past them. In an empty part hi is 0 and the result is -1.
    int32_t lo = 1, hi = FEntryCount;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = compareKey(Data[size_t(mid)], uint8_t(RecordType), FileID, Index);
        if (c == 0) return mid;
        if (c < 0) lo = mid + 1;
        else hi = mid - 1;
    }
    return -1;
}

void tSyncSimpleMemDatabase::CountFiles() {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    // The first record that is not an item record.
    int32_t lo = 1, hi = FEntryCount + 1;
    // Halving works because all item records come first. With types 0, 0, 0, 2, 3 the probes are
    // 3, 5 and 4, lo ends at 4 and the count is 3. The upper end, one past the last record, is
    // never read.
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (Data[size_t(mid)].RecordType() == 0) lo = mid + 1;
        else hi = mid;
    }
    FFileCount = lo - 1;
}

void tSyncSimpleMemDatabase::CheckDatabaseAfterOpen() {
    std::lock_guard<std::recursive_mutex> lock(CritSect);
    // Parts that are newer, and those made by AllocateClean, already have the current layout and
    // are left alone.
    if (LoadedPart < 0 || Data[0].Version() > V4LastOldLayoutVersion) return;
    for (int32_t i = 1; i <= FEntryCount; ++i) {
        // A copy is needed, as the new layout is written over the same record and its fields
        // overlap the old ones.
        const tV4DatabaseRec old = Data[size_t(i)];
        tV4DatabaseRec& rec = Data[size_t(i)];
        // Clearing first leaves SimpleAdditionalRecords at 0, so GetCompleteNameAW looks for no
        // continuation of a converted name.
        rec = tV4DatabaseRec();
        rec.Bytes[0] = 0;
        rec.PutU32(1, uint32_t(i));
        // The name: a length byte and up to 255 bytes, the same 256 bytes in both layouts.
        std::memcpy(rec.Bytes.data() + 5, old.Bytes.data(), 256);
        for (int slot = 0; slot < 5; ++slot) {
            // Old slots take 40 bytes from 256 and so end with the record at 456; new ones take 29
            // from 261. Slot 2 moves from 296 to 290. The old numbers start 8 bytes into the slot;
            // bytes 1 to 7 and 36 to 39 are not carried over.
            const int from = 256 + 40 * slot, to = 261 + 29 * slot;
            rec.Bytes[size_t(to)] = old.Bytes[size_t(from)];
            std::memcpy(rec.Bytes.data() + to + 1, old.Bytes.data() + from + 8, 8);  // LastActionTime
            std::memcpy(rec.Bytes.data() + to + 9, old.Bytes.data() + from + 16, 8);  // ItemTime
            std::memcpy(rec.Bytes.data() + to + 17, old.Bytes.data() + from + 24, 8);  // ItemSize
            std::memcpy(rec.Bytes.data() + to + 25, old.Bytes.data() + from + 32, 4);  // ItemFlags
        }
    }
    // The IDs given above run from 1 to FEntryCount, so the next free one follows directly.
    Data[0].PutU32(268, uint32_t(FEntryCount + 1));
    Data[0].PutU32(316, uint32_t(FEntryCount));
    // The part now has the current layout; converting it again would garble it.
    Data[0].PutU32(312, uint32_t(V4CurrentVersion));
    // Every record of the old layout became an item record, so there are no binary records to
    // leave out.
    FFileCount = FEntryCount;
}
