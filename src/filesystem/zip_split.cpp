// PKZIP split volumes: a finished single archive cut into ".z01", ".z02", ... and ".zip", and a
// split set joined back into one archive. libzip refuses both (it reads no multi-disk archive), so
// the end records and the central directory are rewritten here; the entries' own bytes are copied
// as they are.
//
// Everything read here may be a stranger's file: every length and offset is checked against the
// file before it is used, and nothing is allocated by a size the file claims beyond the file's own.
#include "filesystem/zip_component.h"
#include "filesystem/zip_split.h"

#include "platform/os_error.h"
#include "platform/safe_file_write.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// These are the values Get32 yields, low byte first: the file bytes 50 4B 03 04 read as
// 0x04034b50, so a signature can be compared with a Get32 result directly and written with Put32.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint32_t kSplitSig = 0x08074b50;
// What PKZIP writes at the start of a set that was meant to be split but fitted on one volume.
constexpr uint32_t kSingleSegmentSig = 0x30304b50;
// PKZIP's smallest volume; below it no header of a real archive is sure to fit.
constexpr int64_t kMinVolumeSize = 64 * 1024;
// Bounds the copy buffers, so entry data of any length passes through at most 1 MiB of memory at a
// time.
constexpr int64_t kChunk = 1 << 20;
// A ZIP64 end record with more extensible data than this is no archive of any real writer.
constexpr uint64_t kMaxEnd64Size = 1 << 20;

// The Get and Put helpers read and write little-endian fields byte by byte, so neither alignment
// nor the machine's byte order matters. None of them checks bounds: the caller must have made sure
// that the whole field lies inside the array.
uint16_t Get16(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Get32(const QByteArray& b, qsizetype at) {
    return uint32_t(Get16(b, at)) | (uint32_t(Get16(b, at + 2)) << 16);
}
uint64_t Get64(const QByteArray& b, qsizetype at) { return uint64_t(Get32(b, at)) | (uint64_t(Get32(b, at + 4)) << 32); }
void Put16(QByteArray& b, qsizetype at, uint16_t v) {
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
}
void Put32(QByteArray& b, qsizetype at, uint32_t v) {
    Put16(b, at, uint16_t(v & 0xffff));
    Put16(b, at + 2, uint16_t(v >> 16));
}
void Put64(QByteArray& b, qsizetype at, uint64_t v) {
    Put32(b, at, uint32_t(v & 0xffffffffu));
    Put32(b, at + 4, uint32_t(v >> 32));
}

// Owns one descriptor and closes it on destruction. It can be moved into a container but not
// assigned. Reset drops the result of closing, so code that must know whether a written file
// closed well calls fileapi::Close itself and then sets H to INVALID_HANDLE_VALUE, which keeps the
// destructor from closing it twice.
struct THandle {
    intptr_t H = INVALID_HANDLE_VALUE;
    THandle() = default;
    explicit THandle(intptr_t h) : H(h) {}
    ~THandle() { Reset(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    THandle(THandle&& o) noexcept : H(o.H) { o.H = INVALID_HANDLE_VALUE; }
    void Reset() {
        if (H != INVALID_HANDLE_VALUE) fileapi::Close(H);
        H = INVALID_HANDLE_VALUE;
    }
    bool Ok() const { return H != INVALID_HANDLE_VALUE; }
};

intptr_t OpenForReading(const QString& path) {
    return fileapi::Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
}

// Answers -1 when the size cannot be had; callers test for a negative value before they calculate
// with it.
int64_t SizeOf(intptr_t h) {
    int64_t size = 0;
    TFileTime time = 0;
    return fileapi::GetSizeAndTime(h, size, time) ? size : -1;
}

// Seeks before each read, so calls may come in any order on one handle, but they move its file
// position. A short read counts as failure: the buffer then holds no usable data.
bool ReadAt(intptr_t h, int64_t pos, char* buffer, int64_t count) {
    if (count == 0) return true;
    return fileapi::Seek(h, pos, 0) == pos && fileapi::Read(h, buffer, count) == count;
}

// Allocates count bytes before reading, so callers first check count against the file's size or a
// fixed limit. Failure gives an empty array, which looks the same as a successful read of 0 bytes;
// callers therefore compare the size with what they asked for.
QByteArray ReadBytes(intptr_t h, int64_t pos, int64_t count) {
    QByteArray b(qsizetype(count), Qt::Uninitialized);
    return ReadAt(h, pos, b.data(), count) ? b : QByteArray();
}

// Takes the last system error at the moment of the call, so it must run before any other file
// operation can replace that code.
QString OsText(const QString& what, const QString& path) {
    const int code = GetLastOSError();
    return QStringLiteral("%1 %2: %3").arg(what, path, WindowsErrorText(code));
}

// The end records of an archive or of a split set's last part, as found.
struct TEnd {
    int64_t EndPos = -1;        // of the end-of-central-directory record in its file
    QByteArray End;             // that record and the archive comment
    bool Has64 = false;
    uint32_t Disk64 = 0;        // where the ZIP64 end record is, from the locator
    uint64_t Offset64 = 0;
    // Stays 1 when there is no ZIP64 locator, so the plain disk fields alone then decide whether
    // the archive is split.
    uint32_t TotalDisks = 1;
    QByteArray End64;           // the ZIP64 end record (read by the caller, who knows the disks)
    // The values that count: from the ZIP64 record where the plain field holds its marker.
    uint32_t ThisDisk = 0, CdDisk = 0;
    // Held in 64 bits although the plain fields have 16 or 32, because Apply64 may put the ZIP64
    // record's wider values here.
    uint64_t EntriesOnDisk = 0, Entries = 0, CdSize = 0, CdOffset = 0;

    // Looks at the record's bytes as they were read, not at the decoded values. The answer
    // therefore stays the same after Apply64 has replaced those values, and PutEndField relies on
    // that. The width is 2 or 4 bytes.
    bool EndMarker(int at, int width) const {
        return width == 2 ? Get16(End, at) == 0xffff : Get32(End, at) == 0xffffffffu;
    }
};

// Finds the end record (the last one whose comment fits the file) and the ZIP64 locator before it.
bool FindEnd(intptr_t h, TEnd& end, QString& err) {
    const int64_t size = SizeOf(h);
    // An end record without a comment is 22 bytes long, so nothing shorter can be an archive, not
    // even an empty one.
    if (size < 22) {
        err = QStringLiteral("no ZIP archive (too short)");
        return false;
    }
    // The end record lies within the last 22 + 65535 bytes, as its comment length is a 16-bit
    // field, and the locator takes 20 more in front of it. At most 65577 bytes are read, however
    // large the file is.
    const int64_t tailSize = std::min<int64_t>(size, 22 + 0xffff + 20);
    const QByteArray tail = ReadBytes(h, size - tailSize, tailSize);
    if (tail.isEmpty()) {
        err = QStringLiteral("cannot read the archive's end");
        return false;
    }
    // Runs backwards from the last place where a record without a comment would fit. A signature
    // whose comment length would run past the file's end is passed over and the search goes on
    // towards the front.
    for (qsizetype i = tail.size() - 22; i >= 0; --i) {
        if (Get32(tail, i) != kEndSig) continue;
        if (i + 22 + Get16(tail, i + 20) > tail.size()) continue;
        // Turns the index in the tail into a file position. With a file of 100000 bytes the tail
        // starts at 34423, so a record at index 65555 is at 99978, the last 22 bytes.
        end.EndPos = size - tailSize + i;
        end.End = tail.mid(i, 22 + Get16(tail, i + 20));
        // The locator has a fixed length of 20 bytes and sits directly before the end record, so
        // its disk, offset and disk count are found at fixed distances from i. Without its
        // signature there the archive is treated as having no ZIP64 records.
        if (i >= 20 && Get32(tail, i - 20) == kLocator64Sig) {
            end.Has64 = true;
            end.Disk64 = Get32(tail, i - 16);
            end.Offset64 = Get64(tail, i - 12);
            end.TotalDisks = Get32(tail, i - 4);
        }
        // These are the plain values and may still be markers. When Has64 is set, the caller must
        // load End64 and call Apply64 before it relies on them.
        end.ThisDisk = Get16(end.End, 4);
        end.CdDisk = Get16(end.End, 6);
        end.EntriesOnDisk = Get16(end.End, 8);
        end.Entries = Get16(end.End, 10);
        end.CdSize = Get32(end.End, 12);
        end.CdOffset = Get32(end.End, 16);
        return true;
    }
    err = QStringLiteral("no ZIP archive (no end of central directory)");
    return false;
}

// Takes the ZIP64 end record's values for the fields whose plain value is its marker.
bool Apply64(TEnd& end, QString& err) {
    const QByteArray& r = end.End64;
    // The fixed part of the record is 56 bytes: the last field read below starts at 48 and is 8
    // wide. This check covers all the reads that follow.
    if (r.size() < 56 || Get32(r, 0) != kEnd64Sig) {
        err = QStringLiteral("damaged ZIP64 end record");
        return false;
    }
    // Each field is decided by itself. If the plain entry count is 0xffff the 64-bit count
    // replaces it, while a plain directory size of 5000 stays 5000 whatever the ZIP64 record says.
    if (end.EndMarker(4, 2)) end.ThisDisk = Get32(r, 16);
    if (end.EndMarker(6, 2)) end.CdDisk = Get32(r, 20);
    if (end.EndMarker(8, 2)) end.EntriesOnDisk = Get64(r, 24);
    if (end.EndMarker(10, 2)) end.Entries = Get64(r, 32);
    if (end.EndMarker(12, 4)) end.CdSize = Get64(r, 40);
    if (end.EndMarker(16, 4)) end.CdOffset = Get64(r, 48);
    return true;
}

// One central directory entry, with where its fields and its ZIP64 values sit.
struct TCentral {
    // At is an index, not a pointer, and so are the two ZIP64 positions below. They stay valid
    // only while the directory's bytes keep their length and order, which is why places are later
    // patched in and nothing is inserted.
    qsizetype At = 0, Size = 0;  // in the central directory's bytes
    uint64_t Offset = 0;         // of its local header, on its disk
    uint32_t Disk = 0;
    qsizetype OffsetAt64 = -1;   // the ZIP64 extra's offset field, when the header holds the marker
    qsizetype DiskAt64 = -1;
};

bool ParseCentral(const QByteArray& cd, uint64_t entries, std::vector<TCentral>& out, QString& err) {
    qsizetype at = 0;
    out.clear();
    // The entry count comes from the file and is not used to reserve memory. A count that is too
    // high ends in an error as soon as the directory's bytes run out.
    for (uint64_t i = 0; i < entries; ++i) {
        if (at + 46 > cd.size() || Get32(cd, at) != kCentralSig) {
            err = QStringLiteral("damaged central directory (entry %1)").arg(i);
            return false;
        }
        TCentral c;
        c.At = at;
        // Lengths of name, extra field and comment, which follow the 46 fixed bytes in that order.
        // With 5, 12 and 0 the entry takes 63 bytes, and the next one must start right after it.
        const qsizetype n = Get16(cd, at + 28), m = Get16(cd, at + 30), k = Get16(cd, at + 32);
        c.Size = 46 + n + m + k;
        if (at + c.Size > cd.size()) {
            err = QStringLiteral("damaged central directory (entry %1 runs past its end)").arg(i);
            return false;
        }
        c.Disk = Get16(cd, at + 34);
        c.Offset = Get32(cd, at + 42);
        // The two size flags are needed only to know how many 8-byte values stand before the
        // offset in the ZIP64 extra; the sizes themselves are not used.
        const bool bigUnc = Get32(cd, at + 24) == 0xffffffffu, bigComp = Get32(cd, at + 20) == 0xffffffffu;
        const bool bigOff = c.Offset == 0xffffffffu, bigDisk = c.Disk == 0xffff;
        // The ZIP64 extra holds, in this order, only the values whose header field is the marker.
        qsizetype e = at + 46 + n;
        const qsizetype extraEnd = e + m;
        while (e + 4 <= extraEnd) {
            const uint16_t id = Get16(cd, e), len = Get16(cd, e + 2);
            // A field that claims more than the extra area holds ends the search. That is an error
            // only if a value is still needed from it, which the check after the loop decides.
            if (e + 4 + len > extraEnd) break;
            if (id == 0x0001) {
                qsizetype p = e + 4;
                const qsizetype stop = e + 4 + len;
                // For an entry at 0 with a 5-byte name whose ZIP64 field comes first, p starts at
                // 46 + 5 + 4 = 55. If both sizes hold their marker, the offset is at 71; if
                // neither does, it is at 55.
                if (bigUnc) p += 8;
                if (bigComp) p += 8;
                // The position is kept as well as the value, because SetPlace later writes the new
                // offset into the same 8 bytes.
                if (bigOff && p + 8 <= stop) {
                    c.OffsetAt64 = p;
                    c.Offset = Get64(cd, p);
                    p += 8;
                }
                if (bigDisk && p + 4 <= stop) {
                    c.DiskAt64 = p;
                    c.Disk = Get32(cd, p);
                }
                break;
            }
            e += 4 + len;
        }
        // A marker without its ZIP64 value leaves the local header's place unknown. Going on would
        // take 0xffffffff or 0xffff for a real offset or disk.
        if ((bigOff && c.OffsetAt64 < 0) || (bigDisk && c.DiskAt64 < 0)) {
            err = QStringLiteral("damaged central directory (ZIP64 field missing, entry %1)").arg(i);
            return false;
        }
        out.push_back(c);
        at += c.Size;
    }
    return true;
}

// Writes the entry's local header place back into the central directory bytes.
bool SetPlace(QByteArray& cd, const TCentral& c, uint32_t disk, uint64_t offset, QString& err) {
    // The new value goes where the old one was read from, so the entry keeps its length and the
    // directory size in the end records stays true. Without a ZIP64 field the value must stay
    // below the marker: disk 65534 can be stored, 65535 cannot.
    if (c.DiskAt64 >= 0) Put32(cd, c.DiskAt64, disk);
    else if (disk < 0xffff) Put16(cd, c.At + 34, uint16_t(disk));
    else {
        err = QStringLiteral("too many volumes for an archive without ZIP64 fields");
        return false;
    }
    if (c.OffsetAt64 >= 0) Put64(cd, c.OffsetAt64, offset);
    else if (offset < 0xffffffffu) Put32(cd, c.At + 42, uint32_t(offset));
    else {
        err = QStringLiteral("an offset too large for an archive without ZIP64 fields");
        return false;
    }
    return true;
}

// Puts value into a plain end-record field; a field that held its marker keeps it (the ZIP64
// record carries the value).
bool PutEndField(TEnd& end, QByteArray& rec, int at, int width, uint64_t value, bool has64, QString& err) {
    // The test uses the original record in end, while the new value goes into the copy rec.
    if (end.EndMarker(at, width) && has64) return true;
    const uint64_t limit = width == 2 ? 0xffffu : 0xffffffffu;
    // A value equal to the marker also counts as too large, since a reader would take it for the
    // marker. With ZIP64 records the marker is written and the real value stands in the record:
    // 70000 entries become 0xffff here.
    if (value >= limit) {
        if (!has64) {
            err = QStringLiteral("a value too large for an archive without ZIP64 records");
            return false;
        }
        value = limit;
    }
    if (width == 2) Put16(rec, at, uint16_t(value));
    else Put32(rec, at, uint32_t(value));
    return true;
}

// Builds the 20-byte ZIP64 locator. The offset counts from the start of the volume named by disk,
// not from the start of the set.
QByteArray Locator(uint32_t disk, uint64_t offset, uint32_t totalDisks) {
    QByteArray l(20, '\0');
    Put32(l, 0, kLocator64Sig);
    Put32(l, 4, disk);
    Put64(l, 8, offset);
    Put32(l, 16, totalDisks);
    return l;
}

// The working files of the volumes being written; none is left behind unless renamed into place.
class TVolumeWriter {
public:
    // Creates no file yet; the first Reserve or Emit opens the first volume. The mode is given to
    // every volume when it is closed.
    TVolumeWriter(QString path, int64_t volumeSize, mode_t mode)
        : Path_(std::move(path)), VolumeSize_(volumeSize), Mode_(mode) {}
    // Any return before Finish has succeeded deletes the working files here, so callers need no
    // cleanup of their own on failure.
    ~TVolumeWriter() { Abandon(); }

    // Starts the next volume when n bytes that must stay together do not fit this one.
    bool Reserve(int64_t n) {
        // Such a block would not fit even on an empty volume. An end record with a 65535-byte
        // comment takes 65557 bytes, for example, and fails with volumes of 65536.
        if (n > VolumeSize_) return Fail(QStringLiteral("a header larger than a volume"));
        if (Cur_.Ok() && Used_ + n <= VolumeSize_) return true;
        return NextVolume();
    }
    bool Emit(const char* data, int64_t n, bool together) {
        // With together set, the room is made first, so the loop below writes the block to one
        // volume. Without it the bytes fill the current volume to its last byte and run on in the
        // next.
        if (together && !Reserve(n)) return false;
        while (n > 0) {
            // A new volume is opened only when there are bytes for it, so data that ends exactly
            // at the limit leaves no empty volume behind.
            if (!Cur_.Ok() || Used_ == VolumeSize_) {
                if (!NextVolume()) return false;
            }
            const int64_t take = std::min(n, VolumeSize_ - Used_);
            if (fileapi::Write(Cur_.H, data, take) != take) return Fail(OsText(QStringLiteral("cannot write"), Work_.back()));
            Used_ += take;
            data += take;
            n -= take;
        }
        return true;
    }
    bool Emit(const QByteArray& b, bool together) { return Emit(b.constData(), b.size(), together); }
    // Copies the input range from from up to, but not including, to. The bytes may be cut at any
    // volume boundary; a caller that needs them whole calls Reserve first, as is done for local
    // headers. An empty range writes nothing.
    bool Copy(intptr_t in, int64_t from, int64_t to) {
        QByteArray buffer(qsizetype(std::min<int64_t>(kChunk, std::max<int64_t>(to - from, 0))), Qt::Uninitialized);
        while (from < to) {
            const int64_t n = std::min<int64_t>(kChunk, to - from);
            if (!ReadAt(in, from, buffer.data(), n)) return Fail(OsText(QStringLiteral("cannot read"), Path_));
            if (!Emit(buffer.constData(), n, false)) return false;
            from += n;
        }
        return true;
    }
    // Number of the current volume, counted from 0 as the ZIP records do; -1 before the first one
    // is open. Reserve can change both this and Used, so read them after it.
    int Disk() const { return int(Work_.size()) - 1; }
    int64_t Used() const { return Used_; }

    // Flushes the last volume and renames every volume into place, the last one over Path.
    int Finish(QString& err) {
        if (!CloseCurrent()) {
            err = Error_;
            return -1;
        }
        // Only now is the number of volumes known, and with it which one is the last and takes the
        // archive's own name.
        const QStringList names = SplitPartNames(Path_, int(Work_.size()));
        for (qsizetype i = 0; i < Work_.size(); ++i) {
            fileapi::ClearWorkingMark(Work_[i]);
            // The parts are renamed in order, so the archive itself is replaced last. Until that
            // rename its old content is still there under its own name.
            if (const int code = RenameFileOver(Work_[i], names[i]); code != 0) {
                err = QStringLiteral("cannot rename %1 to %2: %3").arg(Work_[i], names[i], WindowsErrorText(code));
                // The volumes already in place would only mislead: the archive itself is unchanged.
                for (qsizetype j = 0; j < i; ++j) fileapi::DeleteFile(names[j]);
                // The first i volumes no longer exist under their working names. Taking them off
                // the list leaves Abandon only the ones not yet renamed.
                Work_.erase(Work_.begin(), Work_.begin() + i);
                Abandon();
                return -1;
            }
        }
        SyncFolderOf(Path_);
        const int parts = int(Work_.size());
        // With the list empty, the destructor deletes nothing.
        Work_.clear();
        return parts;
    }
    const QString& Error() const { return Error_; }

private:
    bool Fail(const QString& text) {
        // Keeps the first error, which names the cause; a later one would often be only its
        // consequence.
        if (Error_.isEmpty()) Error_ = text;
        return false;
    }
    bool CloseCurrent() {
        if (!Cur_.Ok()) return true;
        const int fd = int(Cur_.H);
        // Mode and data are flushed before the volume counts as written, so Finish renames only
        // complete files.
        const bool ok = ::fchmod(fd, Mode_) == 0 && ::fsync(fd) == 0;
        // errno is saved before the close, which could overwrite it.
        if (!ok) SetLastOSErrorFromErrno(errno);
        const bool closed = fileapi::Close(Cur_.H);
        Cur_.H = INVALID_HANDLE_VALUE;
        if (!ok || !closed) return Fail(OsText(QStringLiteral("cannot flush"), Work_.back()));
        return true;
    }
    bool NextVolume() {
        if (!CloseCurrent()) return false;
        // Allows 65534 volumes, so the highest disk number is 65533 and stays below the 0xffff
        // marker of the 16-bit disk fields.
        if (Work_.size() >= 0xfffe) return Fail(QStringLiteral("too many volumes"));
        // Asks for one part more than exists so far, so that the new volume gets a numbered name:
        // with none written, the list for "a.zip" is "a.z01", "a.zip" and index 0 is taken. Even
        // the volume that turns out to be the last is named this way until Finish.
        QString name = fileapi::WorkingFileName(SplitPartNames(Path_, int(Work_.size()) + 2).at(Work_.size()));
        const intptr_t h = fileapi::CreateWorkingFile(name, GENERIC_WRITE, 0);
        if (h == INVALID_HANDLE_VALUE) return Fail(OsText(QStringLiteral("cannot create"), name));
        Cur_.H = h;
        Work_.push_back(name);
        Used_ = 0;
        return true;
    }
    void Abandon() {
        Cur_.Reset();
        for (const QString& w : Work_) fileapi::DeleteFile(w);
        Work_.clear();
    }

    QString Path_;
    int64_t VolumeSize_;
    mode_t Mode_;
    THandle Cur_;
    QStringList Work_;
    int64_t Used_ = 0;
    QString Error_;
};

// The parts of a split set read as the one archive they make: positions count from the first
// volume's first byte after the split signature.
struct TVolumes {
    std::vector<THandle> H;
    std::vector<int64_t> Size, Start;
    int64_t Sig = 0;
    int64_t Total = 0;

    // Turns a disk number and an offset on that disk into a joined position, and refuses places
    // outside the part or inside the split signature. With a signature and a first part of 65536
    // bytes, the second starts at 65532, so disk 1, offset 34503 becomes 100035. An offset equal
    // to the part's size passes and means the start of the next part.
    bool Joined(uint32_t disk, uint64_t rel, int64_t& pos) const {
        if (disk >= H.size() || rel > uint64_t(Size[disk])) return false;
        if (disk == 0 && int64_t(rel) < Sig) return false;
        pos = Start[disk] + int64_t(rel);
        return true;
    }
    // Gathers a range that may run over several parts, reading from each what it holds. A range
    // not wholly inside the set is refused before anything is read.
    bool Read(int64_t pos, char* buffer, int64_t count) const {
        if (pos < 0 || count < 0 || pos + count > Total) return false;
        size_t d = 0;
        while (count > 0) {
            while (d < H.size() && pos >= Start[d] + Size[d]) ++d;
            if (d >= H.size()) return false;
            const int64_t rel = pos - Start[d];
            const int64_t n = std::min(count, Size[d] - rel);
            if (!ReadAt(H[d].H, rel, buffer, n)) return false;
            pos += n;
            buffer += n;
            count -= n;
        }
        return true;
    }
    QByteArray Bytes(int64_t pos, int64_t count) const {
        // The range is checked here too, before the allocation, so a size claimed by the file
        // cannot ask for more memory than the set has bytes.
        if (pos < 0 || count < 0 || pos + count > Total) return {};
        QByteArray b(qsizetype(count), Qt::Uninitialized);
        return Read(pos, b.data(), count) ? b : QByteArray();
    }
};

bool WriteAll(intptr_t out, const QByteArray& b, QString& err) {
    if (b.isEmpty() || fileapi::Write(out, b.constData(), b.size()) == b.size()) return true;
    err = QStringLiteral("cannot write the joined archive: %1").arg(WindowsErrorText(GetLastOSError()));
    return false;
}

// Gives the new files the permission bits of the existing one, or 0644 when they cannot be read.
mode_t ModeOf(intptr_t h) {
    struct stat st{};
    return ::fstat(int(h), &st) == 0 ? mode_t(st.st_mode & 0777) : mode_t(0644);
}

}  // namespace

// "a/b.zip" with 3 parts gives "a/b.z01", "a/b.z02", "a/b.zip". An extension starting with a
// capital Z gives "Z01". Numbers have at least two digits, so part 100 is ".z100". A dot in a
// folder name does not count: "a.d/b" gives "a.d/b.z01". With a count of 1 only LastPart is
// returned.
QStringList SplitPartNames(const QString& LastPart, int PartCount) {
    const qsizetype slash = LastPart.lastIndexOf(u'/');
    const qsizetype dot = LastPart.lastIndexOf(u'.');
    QString prefix;
    QChar letter = u'z';
    if (dot > slash) {
        prefix = LastPart.left(dot + 1);
        if (dot + 1 < LastPart.size() && LastPart.at(dot + 1) == u'Z') letter = u'Z';
    } else {
        prefix = LastPart + u'.';
    }
    QStringList names;
    for (int i = 1; i < PartCount; ++i) names << prefix + letter + QStringLiteral("%1").arg(i, 2, 10, QChar(u'0'));
    names << LastPart;
    return names;
}

// Judges by the end record and locator alone, without needing the other parts. The handle stays
// open and belongs to the caller, but its file position is moved.
bool zipsplit::LooksSplit(intptr_t Handle) {
    TEnd end;
    QString err;
    if (!FindEnd(Handle, end, err)) return false;
    return end.ThisDisk > 0 || (end.Has64 && end.TotalDisks > 1);
}

bool IsSplitZipArchive(const QString& Path) {
    THandle h(OpenForReading(Path));
    return h.Ok() && zipsplit::LooksSplit(h.H);
}

int SplitZipArchive(const QString& Path, int64_t VolumeSize, QString* ErrorText) {
    QString scratch;
    QString& err = ErrorText ? *ErrorText : scratch;
    err.clear();
    if (VolumeSize < kMinVolumeSize) {
        err = QStringLiteral("volumes must hold at least %1 bytes").arg(kMinVolumeSize);
        return -1;
    }
    THandle in(OpenForReading(Path));
    if (!in.Ok()) {
        err = OsText(QStringLiteral("cannot open"), Path);
        return -1;
    }
    const int64_t size = SizeOf(in.H);
    if (size < 0) {
        err = OsText(QStringLiteral("cannot read"), Path);
        return -1;
    }
    TEnd end;
    if (!FindEnd(in.H, end, err)) return -1;
    if (end.Has64) {
        // The locator fills the 20 bytes before the end record, so the ZIP64 record has to start
        // at or before its beginning.
        if (end.Disk64 != 0 || end.EndPos < 20 || end.Offset64 > uint64_t(end.EndPos - 20)) {
            err = QStringLiteral("damaged ZIP64 locator");
            return -1;
        }
        const QByteArray head = ReadBytes(in.H, int64_t(end.Offset64), 12);
        // The size stored in the record leaves out its first 12 bytes, the signature and the size
        // field. The minimum of 44 therefore means 56 bytes in all, which is what Apply64 needs.
        const uint64_t recordSize = head.size() == 12 ? Get64(head, 4) : 0;
        if (recordSize < 44 || recordSize > kMaxEnd64Size || end.Offset64 + 12 + recordSize > uint64_t(end.EndPos)) {
            err = QStringLiteral("damaged ZIP64 end record");
            return -1;
        }
        end.End64 = ReadBytes(in.H, int64_t(end.Offset64), int64_t(12 + recordSize));
        if (!Apply64(end, err)) return -1;
    }
    if (end.ThisDisk != 0 || end.CdDisk != 0 || end.TotalDisks > 1) {
        err = QStringLiteral("the archive is split already");
        return -1;
    }
    // Comes after the checks above, so even a small file must have valid end records and must not
    // be split already to get the answer 1.
    if (size <= VolumeSize) return 1;
    const uint64_t cdLimit = end.Has64 ? end.Offset64 : uint64_t(end.EndPos);
    // Compares by subtraction, so that a huge offset and size cannot wrap around in a sum. It also
    // limits the directory buffer to the file's own size.
    if (end.CdOffset > cdLimit || end.CdSize > cdLimit - end.CdOffset) {
        err = QStringLiteral("damaged central directory (outside the archive)");
        return -1;
    }
    QByteArray cd = ReadBytes(in.H, int64_t(end.CdOffset), int64_t(end.CdSize));
    if (cd.size() != qsizetype(end.CdSize)) {
        err = OsText(QStringLiteral("cannot read"), Path);
        return -1;
    }
    std::vector<TCentral> central;
    if (!ParseCentral(cd, end.Entries, central, err)) return -1;

    // The local headers in file order: they stay whole on one volume, their data may run on.
    struct TLocal {
        uint64_t Offset;
        int64_t Size;
        size_t Entry;
        uint32_t Disk = 0;
        uint64_t Rel = 0;
    };
    std::vector<TLocal> locals;
    for (size_t i = 0; i < central.size(); ++i) {
        const TCentral& c = central[i];
        if (c.Disk != 0 || c.Offset + 30 > end.CdOffset) {
            err = QStringLiteral("damaged central directory (entry %1 points outside the archive)").arg(i);
            return -1;
        }
        const QByteArray lh = ReadBytes(in.H, int64_t(c.Offset), 30);
        if (lh.size() != 30 || Get32(lh, 0) != kLocalSig) {
            err = QStringLiteral("damaged archive (no local header for entry %1)").arg(i);
            return -1;
        }
        // Name and extra lengths are taken from the local header itself, because they may differ
        // from those in the central directory.
        const int64_t lhSize = 30 + Get16(lh, 26) + Get16(lh, 28);
        if (c.Offset + uint64_t(lhSize) > end.CdOffset) {
            err = QStringLiteral("damaged archive (local header %1 runs into the central directory)").arg(i);
            return -1;
        }
        locals.push_back({c.Offset, lhSize, i});
    }
    // The directory may list entries in another order than they have in the file, while the copy
    // below runs straight through it. Entry keeps the way back to the directory entry.
    std::sort(locals.begin(), locals.end(), [](const TLocal& a, const TLocal& b) { return a.Offset < b.Offset; });
    for (size_t i = 1; i < locals.size(); ++i) {
        // Each header must start at or after the end of the one before, or the copy would have to
        // go backwards. Two directory entries that share one local header fail here too.
        if (locals[i].Offset < locals[i - 1].Offset + uint64_t(locals[i - 1].Size)) {
            err = QStringLiteral("damaged archive (overlapping entries)");
            return -1;
        }
    }

    TVolumeWriter out(Path, VolumeSize, ModeOf(in.H));
    QByteArray sig(4, '\0');
    Put32(sig, 0, kSplitSig);
    if (!out.Emit(sig, true)) {
        err = out.Error();
        return -1;
    }
    // The first source byte not copied yet. Whatever lies between two headers, such as entry data
    // and data descriptors, is copied from here and may cross volumes.
    uint64_t pos = 0;
    for (TLocal& l : locals) {
        if (!out.Copy(in.H, int64_t(pos), int64_t(l.Offset)) || !out.Reserve(l.Size)) {
            err = out.Error();
            return -1;
        }
        // Taken after Reserve, which may have started a new volume. With 65536-byte volumes, a
        // 35-byte header at source offset 0 lands at disk 0, offset 4, behind the signature. If
        // 100000 data bytes follow, 65497 of them fill that volume and the next header is at disk
        // 1, offset 34503.
        l.Disk = uint32_t(out.Disk());
        l.Rel = uint64_t(out.Used());
        if (!out.Copy(in.H, int64_t(l.Offset), int64_t(l.Offset) + l.Size)) {
            err = out.Error();
            return -1;
        }
        pos = l.Offset + uint64_t(l.Size);
    }
    if (!out.Copy(in.H, int64_t(pos), int64_t(end.CdOffset))) {
        err = out.Error();
        return -1;
    }
    for (const TLocal& l : locals) {
        // All places are patched before the first directory entry is written, since the directory
        // goes out from this buffer.
        if (!SetPlace(cd, central[l.Entry], l.Disk, l.Rel, err)) return -1;
    }
    uint32_t cdDisk = 0;
    uint64_t cdRel = 0;
    // Directory entries counted per volume. The end records must state how many are on the last
    // volume, and the directory itself may spread over several.
    std::vector<uint64_t> onDisk;
    for (size_t i = 0; i < central.size(); ++i) {
        const TCentral& c = central[i];
        if (!out.Reserve(c.Size)) {
            err = out.Error();
            return -1;
        }
        // Recorded after Reserve, so that the end records point to the volume on which the first
        // entry really starts.
        if (i == 0) {
            cdDisk = uint32_t(out.Disk());
            cdRel = uint64_t(out.Used());
        }
        onDisk.resize(size_t(out.Disk()) + 1, 0);
        ++onDisk[size_t(out.Disk())];
        if (!out.Emit(cd.constData() + c.At, c.Size, true)) {
            err = out.Error();
            return -1;
        }
    }

    // The end records close the last volume together.
    const int64_t groupSize = (end.Has64 ? end.End64.size() + 20 : 0) + end.End.size();
    // Must come before last is read: if the end records do not fit, they open a volume of their
    // own and become the last disk's only content.
    if (!out.Reserve(groupSize)) {
        err = out.Error();
        return -1;
    }
    // Without entries the loop above set no place, so the directory's start is where the end
    // records begin.
    if (central.empty()) {
        cdDisk = uint32_t(out.Disk());
        cdRel = uint64_t(out.Used());
    }
    const uint32_t last = uint32_t(out.Disk());
    // If the end records opened a new volume, it holds no directory entries, and this adds its
    // count of 0.
    onDisk.resize(size_t(last) + 1, 0);
    QByteArray group;
    if (end.Has64) {
        QByteArray r = end.End64;
        Put32(r, 16, last);
        Put32(r, 20, cdDisk);
        Put64(r, 24, onDisk[last]);
        Put64(r, 48, cdRel);
        // The ZIP64 record is the first thing in the group, so it will start at the current fill
        // level; Reserve has made sure the group stays on this volume.
        group = r + Locator(last, uint64_t(out.Used()), last + 1);
    }
    QByteArray e = end.End;
    // Entry total and directory size are left alone: splitting changes neither.
    if (!PutEndField(end, e, 4, 2, last, end.Has64, err) || !PutEndField(end, e, 6, 2, cdDisk, end.Has64, err) ||
        !PutEndField(end, e, 8, 2, onDisk[last], end.Has64, err) ||
        !PutEndField(end, e, 16, 4, cdRel, end.Has64, err))
        return -1;
    group += e;
    if (!out.Emit(group, true)) {
        err = out.Error();
        return -1;
    }
    // Reading is over, and Finish now puts the last volume in the source's place.
    in.Reset();
    return out.Finish(err);
}

// Writes the joined archive to Out, which must be an empty file at its start, because the offsets
// stored in it count from the first byte written. Out stays open. After false it may hold part of
// the archive, and the caller has to throw it away.
bool zipsplit::JoinInto(const QString& LastPart, intptr_t Out,
                        const std::function<QString(int PartNumber, const QString& ExpectedName)>& RequestPart,
                        QString& err) {
    THandle lastH(OpenForReading(LastPart));
    if (!lastH.Ok()) {
        err = OsText(QStringLiteral("cannot open"), LastPart);
        return false;
    }
    TEnd end;
    if (!FindEnd(lastH.H, end, err)) return false;
    // The disk count: the end record's own disk number, or the locator's count where the plain
    // field holds its marker.
    uint32_t disks = end.EndMarker(4, 2) && end.Has64 ? end.TotalDisks : uint32_t(end.ThisDisk) + 1;
    // A plain disk number of 2 means three parts, so a locator, if there is one, must also say 3.
    if (end.Has64 && end.TotalDisks != disks) {
        err = QStringLiteral("damaged ZIP64 locator (disk count)");
        return false;
    }
    if (disks < 2) {
        err = QStringLiteral("%1 is no split archive").arg(LastPart);
        return false;
    }
    // Limits the count before it is used to build the list of names.
    if (disks > 0xffff) {
        err = QStringLiteral("damaged end record (disk count)");
        return false;
    }
    const QStringList names = SplitPartNames(LastPart, int(disks));
    TVolumes v;
    for (uint32_t d = 0; d + 1 < disks; ++d) {
        QString path = names[qsizetype(d)];
        THandle h(OpenForReading(path));
        // An answer that cannot be opened either is asked again, a few times.
        for (int asked = 0; !h.Ok(); ++asked) {
            // Each part is asked for at most ten times. Without a callback, or on an empty answer,
            // the join ends with the expected name in the error text.
            path = RequestPart && asked < 10 ? RequestPart(int(d) + 1, names[qsizetype(d)]) : QString();
            if (path.isEmpty()) {
                err = QStringLiteral("part %1 of the split archive is missing: %2").arg(d + 1).arg(names[qsizetype(d)]);
                return false;
            }
            h.H = OpenForReading(path);
        }
        v.H.push_back(std::move(h));
    }
    // The last part goes in last, so that the index in v.H is the disk number the records use.
    v.H.push_back(std::move(lastH));
    int64_t start = 0;
    for (size_t d = 0; d < v.H.size(); ++d) {
        const int64_t size = SizeOf(v.H[d].H);
        if (size < 0) {
            err = QStringLiteral("cannot read part %1").arg(d + 1);
            return false;
        }
        if (d == 0) {
            const QByteArray head = ReadBytes(v.H[0].H, 0, std::min<int64_t>(size, 4));
            // Either signature belongs to the set and not to the joined archive. Starting part 0
            // at -4 makes the byte after it position 0, so joined positions are also offsets in
            // the output.
            if (head.size() == 4 && (Get32(head, 0) == kSplitSig || Get32(head, 0) == kSingleSegmentSig)) v.Sig = 4;
            start = -v.Sig;
        }
        v.Start.push_back(start);
        v.Size.push_back(size);
        start += size;
    }
    v.Total = start;
    const uint32_t lastDisk = disks - 1;
    const int64_t endJoined = v.Start[lastDisk] + end.EndPos;

    int64_t pos64 = -1;
    if (end.Has64) {
        // If the locator points outside the set, head stays empty, recordSize becomes 0 and the
        // check below refuses it. Bytes reads over part boundaries, so the record need not lie
        // whole in one part.
        const QByteArray head = v.Joined(end.Disk64, end.Offset64, pos64) ? v.Bytes(pos64, 12) : QByteArray();
        const uint64_t recordSize = head.size() == 12 ? Get64(head, 4) : 0;
        if (recordSize < 44 || recordSize > kMaxEnd64Size || pos64 + 12 + int64_t(recordSize) > endJoined) {
            err = QStringLiteral("damaged ZIP64 end record");
            return false;
        }
        end.End64 = v.Bytes(pos64, int64_t(12 + recordSize));
        if (!Apply64(end, err)) return false;
    }
    int64_t cdPos = 0;
    // The directory has to end before whichever record follows it: the ZIP64 one if there is one,
    // else the plain end record.
    const int64_t cdLimit = end.Has64 ? pos64 : endJoined;
    // The min keeps the difference from going negative and turning into a huge unsigned number.
    // With a limit of 100 and cdPos 120 it is 0, and the last condition then also catches a
    // directory of size 0.
    if (!v.Joined(end.CdDisk, end.CdOffset, cdPos) || end.CdSize > uint64_t(cdLimit - std::min(cdPos, cdLimit)) ||
        cdPos > cdLimit) {
        err = QStringLiteral("damaged end record (central directory outside the set)");
        return false;
    }
    QByteArray cd = v.Bytes(cdPos, int64_t(end.CdSize));
    if (cd.size() != qsizetype(end.CdSize)) {
        err = QStringLiteral("cannot read the central directory");
        return false;
    }
    std::vector<TCentral> central;
    if (!ParseCentral(cd, end.Entries, central, err)) return false;
    for (size_t i = 0; i < central.size(); ++i) {
        int64_t p = 0;
        // Only the bytes before the directory are copied as entry data, so a local header at or
        // behind cdPos would be missing from the output.
        if (!v.Joined(central[i].Disk, central[i].Offset, p) || p >= cdPos) {
            err = QStringLiteral("damaged central directory (entry %1 points outside the set)").arg(i);
            return false;
        }
        if (!SetPlace(cd, central[i], 0, uint64_t(p), err)) return false;
    }

    // The entries as they are, then the rewritten directory and end records.
    QByteArray buffer(qsizetype(std::min<int64_t>(kChunk, std::max<int64_t>(cdPos, 1))), Qt::Uninitialized);
    // Begins at joined position 0, so the split signature is left out.
    for (int64_t p = 0; p < cdPos;) {
        const int64_t n = std::min<int64_t>(kChunk, cdPos - p);
        if (!v.Read(p, buffer.data(), n)) {
            err = QStringLiteral("cannot read the split archive's parts");
            return false;
        }
        if (fileapi::Write(Out, buffer.constData(), n) != n) {
            err = QStringLiteral("cannot write the joined archive: %1").arg(WindowsErrorText(GetLastOSError()));
            return false;
        }
        p += n;
    }
    if (!WriteAll(Out, cd, err)) return false;
    // The ZIP64 record follows the directory directly in the output: with the directory at 1000
    // and 200 bytes long, it starts at 1200.
    const uint64_t after = uint64_t(cdPos) + end.CdSize;
    if (end.Has64) {
        QByteArray r = end.End64;
        Put32(r, 16, 0);
        Put32(r, 20, 0);
        // On a single disk the count for this disk and the total are the same.
        Put64(r, 24, end.Entries);
        Put64(r, 48, uint64_t(cdPos));
        if (!WriteAll(Out, r + Locator(0, after, 1), err)) return false;
    }
    QByteArray e = end.End;
    if (!PutEndField(end, e, 4, 2, 0, end.Has64, err) || !PutEndField(end, e, 6, 2, 0, end.Has64, err) ||
        !PutEndField(end, e, 8, 2, end.Entries, end.Has64, err) ||
        !PutEndField(end, e, 16, 4, uint64_t(cdPos), end.Has64, err))
        return false;
    return WriteAll(Out, e, err);
}

bool JoinSplitZipArchive(const QString& LastPart, const QString& Target,
                         const std::function<QString(int PartNumber, const QString& ExpectedName)>& RequestPart,
                         QString* ErrorText) {
    QString scratch;
    QString& err = ErrorText ? *ErrorText : scratch;
    err.clear();
    QString work = fileapi::WorkingFileName(Target);
    THandle out(fileapi::CreateWorkingFile(work, GENERIC_WRITE, 0));
    if (!out.Ok()) {
        err = OsText(QStringLiteral("cannot create"), work);
        return false;
    }
    bool ok = zipsplit::JoinInto(LastPart, out.H, RequestPart, err);
    if (ok) {
        mode_t mode = 0644;
        // The joined file takes its permissions from the last part, and keeps 0644 if that cannot
        // be opened again.
        if (THandle last(OpenForReading(LastPart)); last.Ok()) mode = ModeOf(last.H);
        if (::fchmod(int(out.H), mode) != 0 || ::fsync(int(out.H)) != 0) {
            SetLastOSErrorFromErrno(errno);
            err = OsText(QStringLiteral("cannot flush"), work);
            ok = false;
        }
    }
    // Closed here and not by the destructor, so that a write error reported only on closing still
    // stops the rename.
    const bool closed = fileapi::Close(out.H);
    out.H = INVALID_HANDLE_VALUE;
    if (ok && !closed) {
        err = OsText(QStringLiteral("cannot close"), work);
        ok = false;
    }
    if (ok) {
        fileapi::ClearWorkingMark(work);
        // Target is touched only here, once the new file is complete, flushed and closed.
        if (const int code = RenameFileOver(work, Target); code != 0) {
            err = QStringLiteral("cannot rename %1 to %2: %3").arg(work, Target, WindowsErrorText(code));
            ok = false;
        } else {
            SyncFolderOf(Target);
        }
    }
    // Every failure after the working file was made ends here, so none is left behind.
    if (!ok) fileapi::DeleteFile(work);
    return ok;
}
