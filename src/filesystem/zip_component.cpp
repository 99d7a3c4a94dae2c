// The ZIP component on libzip. libzip sees the archive only through the source below, which reads
// the descriptor the program's file routines opened and writes into the program's own working
// file: libzip never opens a path and never makes a temporary file of its own.
//
// Items are written with:
// - the name in UTF-8 (flagged as such);
// - the time as DOS time (local), plus the extended timestamp (0x5455, seconds, UTC) and the NTFS
//   time field (0x000A, 100 ns, UTC) so that another time zone or 7-Zip reads the exact time back;
// - external attributes in the form p7zip writes: host DOS, the DOS attribute byte as given in the
//   low byte, and the st_mode above the 0x8000 mark in the high 16 bits (a regular file 0644, 0755
//   when the source file has an execute bit, without the write bits for a read-only item; a folder
//   0755), so that 7-Zip shows both and Unix readers find the mode. Info-ZIP's unzip ignores a
//   mode under host DOS and gives its default.
// A source file's range is From up to To (To not included; a negative To: to the end).
#include "filesystem/zip_component.h"
#include "platform/process_identity.h"
#include "filesystem/zip_split.h"

#include "platform/os_error.h"
#include "platform/safe_file_write.h"

#include <zip.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Seconds from the start of 1601, where file times begin, to the start of 1970, where Unix times
// begin.
constexpr int64_t kUnixEpochSeconds = 11644473600LL;
constexpr int64_t kZipTicksPerSecond = 10000000LL;
constexpr int64_t kReadChunk = 256 * 1024;

// Unix second 0 becomes 116444736000000000, counted in units of 100 ns.
TFileTime FileTimeFromUnix(int64_t seconds) { return (seconds + kUnixEpochSeconds) * kZipTicksPerSecond; }
// Rounds down to the whole second, also before 1601: for t = -1 the division gives 0 with
// remainder -1, and the decrement makes it -1. Plain division would round such times up.
int64_t UnixFromFileTime(TFileTime t) {
    int64_t s = t / kZipTicksPerSecond;
    if (t % kZipTicksPerSecond < 0) --s;
    return s - kUnixEpochSeconds;
}

// These readers build the value byte by byte, so neither the alignment of p nor the host's byte
// order matters. The bytes 50 4B give 0x4B50. The caller has to make sure that enough bytes are
// there.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | (uint32_t(Le16(p + 2)) << 16); }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }
void PutLe32(QByteArray& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff));
}
void PutLe64(QByteArray& b, uint64_t v) {
    PutLe32(b, uint32_t(v & 0xffffffffu));
    PutLe32(b, uint32_t(v >> 32));
}

// Matches the rest of the mask from mi against the rest of the name from ni, and both must be used
// up. Case counts, and a slash is a character like others, so "*.txt" also matches "a/b.txt". For
// "a*c" and "abc" the star first tries the rest "bc", which fails on c, then "c", which matches.
bool WildcardMatch(const QString& mask, qsizetype mi, const QString& name, qsizetype ni) {
    while (mi < mask.size()) {
        const QChar m = mask.at(mi);
        if (m == u'*') {
            while (mi < mask.size() && mask.at(mi) == u'*') ++mi;
            if (mi == mask.size()) return true;
            // k runs up to name.size() inclusive, so that the star may also swallow the whole
            // remaining name and leave the rest of the mask an empty text to match.
            for (qsizetype k = ni; k <= name.size(); ++k)
                if (WildcardMatch(mask, mi, name, k)) return true;
            return false;
        }
        if (ni >= name.size()) return false;
        if (m != u'?' && m != name.at(ni)) return false;
        ++mi;
        ++ni;
    }
    return ni == name.size();
}

uint16_t EncryptionMethod(TZipCipher cipher) {
    switch (cipher) {
    case TZipCipher::PkzipClassic: return ZIP_EM_TRAD_PKWARE;
    case TZipCipher::AES128: return ZIP_EM_AES_128;
    case TZipCipher::AES192: return ZIP_EM_AES_192;
    case TZipCipher::AES256: return ZIP_EM_AES_256;
    }
    // Reached only by a value outside the enumeration, which then gets the strongest cipher of the
    // list.
    return ZIP_EM_AES_256;
}

// An empty archive: the end record alone, as libzip would rather delete the file than write it.
QByteArray EmptyArchive() {
    // 22 bytes: the four-byte signature and 18 zero bytes for the disk numbers, item counts,
    // directory size and offset, and comment length.
    QByteArray b;
    PutLe32(b, 0x06054b50);
    b.append(18, '\0');
    return b;
}

}  // namespace

// The archive as libzip sees it: reads from the descriptor of the archive (or of the joined split
// set), writes into a working file beside it that replaces the archive at commit.
struct TZipComponent::TArchiveSource {
    QString Path;
    intptr_t ReadFd = INVALID_HANDLE_VALUE;
    // False for an archive that is still to be created. ZIP_SOURCE_STAT then reports a missing
    // file, and Close knows that an empty archive has to be written by hand.
    bool Exists = false;
    // False for a joined split set; ZIP_SOURCE_SUPPORTS then leaves out the writing commands.
    bool Writable = true;
    int64_t Size = 0;
    int64_t ReadPos = 0;
    // The permissions CommitWrite gives the finished file. Open replaces this default, with the
    // old archive's bits or with the usual mode under the process umask.
    mode_t NewMode = 0644;

    // Not empty while a working file exists that is ours to delete. CommitWrite clears it only
    // after the rename, so until then a failure still leads DropWorkingFile to the file.
    QString WorkName;
    intptr_t WriteFd = INVALID_HANDLE_VALUE;
    // WritePos can move back when libzip patches a header, while WriteEnd keeps the furthest byte
    // written. After writing 100 bytes, seeking to 40 and writing 10, WritePos is 50 and WriteEnd
    // 100; the committed size comes from WriteEnd.
    int64_t WritePos = 0;
    int64_t WriteEnd = 0;
    bool Committed = false;
    int64_t CommittedSize = 0;

    zip_error_t Error;
    int OsError = 0;  // the Windows code of the last failure of this source

    TArchiveSource() { zip_error_init(&Error); }
    ~TArchiveSource() {
        DropWorkingFile();
        CloseRead();
        zip_error_fini(&Error);
    }

    void CloseRead() {
        if (ReadFd != INVALID_HANDLE_VALUE) fileapi::Close(ReadFd);
        ReadFd = INVALID_HANDLE_VALUE;
    }
    // Can be called at any time and repeatedly: after a commit or an earlier drop both members are
    // empty and nothing happens. The archive itself is not touched.
    void DropWorkingFile() {
        if (WriteFd != INVALID_HANDLE_VALUE) fileapi::Close(WriteFd);
        WriteFd = INVALID_HANDLE_VALUE;
        if (!WorkName.isEmpty()) fileapi::DeleteFile(WorkName);
        WorkName.clear();
    }
    // Records the failure twice: the libzip code for libzip, which fetches it through
    // ZIP_SOURCE_ERROR, and the OS code for ZipFailure. Returning -1 lets a command report and
    // leave in one statement.
    zip_int64_t Fail(int zipCode, int osCode) {
        OsError = osCode;
        zip_error_set(&Error, zipCode, 0);
        return -1;
    }

    zip_int64_t BeginWrite() {
        DropWorkingFile();
        QString name = fileapi::WorkingFileName(Path);
        const intptr_t fd = fileapi::CreateWorkingFile(name, GENERIC_WRITE, 0);
        if (fd == INVALID_HANDLE_VALUE) return Fail(ZIP_ER_TMPOPEN, GetLastOSError());
        // Both members are set only after the creation succeeded, so DropWorkingFile cannot delete
        // a file this source did not make.
        WriteFd = fd;
        WorkName = name;
        WritePos = WriteEnd = 0;
        return 0;
    }
    zip_int64_t Write(const void* data, zip_uint64_t len) {
        if (WriteFd == INVALID_HANDLE_VALUE) return Fail(ZIP_ER_INTERNAL, 0);
        if (len == 0) return 0;
        // A short write counts as a failure and is not continued; the positions then stay as they
        // were.
        if (fileapi::Write(WriteFd, data, int64_t(len)) != int64_t(len)) return Fail(ZIP_ER_WRITE, GetLastOSError());
        WritePos += int64_t(len);
        WriteEnd = std::max(WriteEnd, WritePos);
        return zip_int64_t(len);
    }
    // Puts the working file in the archive's place. The order matters: permissions and data are
    // flushed first, then the file is closed, renamed over Path, and the folder is synced.
    // Renaming before the flush could leave the archive's name on incomplete data after a crash.
    // Up to the rename the old archive is intact, and a failure leaves the working file to
    // DropWorkingFile.
    zip_int64_t CommitWrite() {
        if (WriteFd == INVALID_HANDLE_VALUE) return Fail(ZIP_ER_INTERNAL, 0);
        const int fd = int(WriteFd);
        // The new archive keeps the old one's permissions; a new one gets the usual file mode.
        if (::fchmod(fd, NewMode) != 0 || ::fsync(fd) != 0) return Fail(ZIP_ER_WRITE, SetLastOSErrorFromErrno(errno));
        const bool closed = fileapi::Close(WriteFd);
        // Cleared even when closing failed, since a second close could hit a descriptor that has
        // been given out anew.
        WriteFd = INVALID_HANDLE_VALUE;
        if (!closed) return Fail(ZIP_ER_CLOSE, GetLastOSError());
        fileapi::ClearWorkingMark(WorkName);
        if (const int code = RenameFileOver(WorkName, Path); code != 0) return Fail(ZIP_ER_RENAME, code);
        WorkName.clear();
        SyncFolderOf(Path);
        Committed = true;
        CommittedSize = WriteEnd;
        return 0;
    }

    // The single entry point through which libzip drives the archive. state is this object, and
    // cmd decides what data and len mean. A negative result makes libzip ask for the details with
    // ZIP_SOURCE_ERROR. Reading and writing have separate positions and descriptors, because
    // libzip copies unchanged items from the old archive while it writes the new one.
    static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* s = static_cast<TArchiveSource*>(state);
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            s->ReadPos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            if (s->ReadFd == INVALID_HANDLE_VALUE) return s->Fail(ZIP_ER_READ, oserr::InvalidHandle);
            // Never asks for bytes past the known size: with Size 100, ReadPos 90 and len 64 it
            // reads 10. A position at or behind the end gives 0, which libzip takes as the end of
            // the data.
            const int64_t n = std::min<int64_t>(int64_t(len), std::max<int64_t>(s->Size - s->ReadPos, 0));
            if (n == 0) return 0;
            // The position lives in ReadPos and not in the descriptor, so each read seeks first.
            // That is why a ZIP_SOURCE_SEEK needs no system call, and why Open may leave the
            // descriptor anywhere.
            if (fileapi::Seek(s->ReadFd, s->ReadPos, 0) != s->ReadPos) return s->Fail(ZIP_ER_SEEK, GetLastOSError());
            const int64_t got = fileapi::Read(s->ReadFd, data, n);
            if (got < 0) return s->Fail(ZIP_ER_READ, GetLastOSError());
            s->ReadPos += got;
            return got;
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            if (!s->Exists) {
                // What libzip takes for "no such archive yet".
                s->OsError = oserr::FileNotFound;
                zip_error_set(&s->Error, ZIP_ER_READ, ENOENT);
                return -1;
            }
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->Error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = zip_uint64_t(s->Size);
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->Error, data, len);
        // The object is not deleted here, unlike TDataSource. A unique_ptr owns it, and Close
        // still reads Committed, CommittedSize and OsError after libzip has released the source.
        case ZIP_SOURCE_FREE:
            // The archive object goes; a write still pending is given up, the reading descriptor
            // stays with the component until it closes.
            s->DropWorkingFile();
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t pos = zip_source_seek_compute_offset(zip_uint64_t(s->ReadPos), zip_uint64_t(s->Size),
                                                                   data, len, &s->Error);
            if (pos < 0) return -1;
            s->ReadPos = pos;
            return 0;
        }
        case ZIP_SOURCE_TELL: return s->ReadPos;
        case ZIP_SOURCE_BEGIN_WRITE: return s->BeginWrite();
        case ZIP_SOURCE_WRITE: return s->Write(data, len);
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t pos = zip_source_seek_compute_offset(zip_uint64_t(s->WritePos), zip_uint64_t(s->WriteEnd),
                                                                   data, len, &s->Error);
            if (pos < 0) return -1;
            // The descriptor is moved at once, because Write, unlike the read command, relies on
            // the descriptor's own position.
            if (fileapi::Seek(s->WriteFd, pos, 0) != pos) return s->Fail(ZIP_ER_SEEK, GetLastOSError());
            s->WritePos = pos;
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: return s->WritePos;
        case ZIP_SOURCE_COMMIT_WRITE: return s->CommitWrite();
        case ZIP_SOURCE_ROLLBACK_WRITE: s->DropWorkingFile(); return 0;
        case ZIP_SOURCE_REMOVE: {
            // Every item deleted: the archive stays, empty, rather than vanish.
            const QByteArray empty = EmptyArchive();
            // Uses the same working file and commit as a normal write, so the old archive stays
            // until the empty one is complete.
            if (s->BeginWrite() < 0) return -1;
            if (s->Write(empty.constData(), zip_uint64_t(empty.size())) < 0 || s->CommitWrite() < 0) {
                s->DropWorkingFile();
                return -1;
            }
            return 0;
        }
        // Answering 0 tells libzip not to take an existing file of zero bytes for an empty
        // archive.
        case ZIP_SOURCE_ACCEPT_EMPTY: return 0;
        case ZIP_SOURCE_SUPPORTS:
            // libzip judges by this list whether the source can be written. Without the writing
            // commands a joined set can only be read.
            if (!s->Writable)
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                      ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
                ZIP_SOURCE_REMOVE, ZIP_SOURCE_ACCEPT_EMPTY, -1);
        default: zip_error_set(&s->Error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }
};

namespace {

// The data of one item to add: a buffer, or a range of a file opened now through the program's
// file routines. Its time is the item's time: libzip 1.7 computes the traditional cipher's check
// byte from the data's time, so a time set on the item afterwards would spoil it.
struct TDataSource {
    QByteArray Data;
    // Invalid means that the bytes come from Data; otherwise they come from this descriptor, which
    // the destructor closes.
    intptr_t Fd = INVALID_HANDLE_VALUE;
    // The range in the file: the byte at Pos of the item is the byte at Start + Pos of the file.
    // Length is also the size announced to libzip. For a buffer Start stays 0.
    int64_t Start = 0;
    int64_t Length = 0;
    int64_t Pos = 0;
    time_t Time = 0;
    zip_error_t Error;

    TDataSource() { zip_error_init(&Error); }
    ~TDataSource() {
        if (Fd != INVALID_HANDLE_VALUE) fileapi::Close(Fd);
        zip_error_fini(&Error);
    }

    // Serves one item's bytes to libzip, which asks for them only while the archive is being
    // written. ZIP_SOURCE_OPEN starts again from the beginning, so the data can be read more than
    // once.
    static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* s = static_cast<TDataSource*>(state);
        switch (cmd) {
        case ZIP_SOURCE_OPEN: s->Pos = 0; return 0;
        case ZIP_SOURCE_READ: {
            const int64_t n = std::min<int64_t>(int64_t(len), s->Length - s->Pos);
            if (n <= 0) return 0;
            if (s->Fd == INVALID_HANDLE_VALUE) {
                std::memcpy(data, s->Data.constData() + s->Pos, size_t(n));
            } else {
                const int64_t at = s->Start + s->Pos;
                const int64_t got = fileapi::Seek(s->Fd, at, 0) == at ? fileapi::Read(s->Fd, data, n) : -1;
                if (got != n) {
                    // A source that shrank since it was added is as bad as one that cannot be read.
                    zip_error_set(&s->Error, ZIP_ER_READ, got < 0 ? EIO : 0);
                    return -1;
                }
            }
            s->Pos += n;
            return n;
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->Error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = zip_uint64_t(s->Length);
            st->mtime = s->Time;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->Error, data, len);
        // libzip holds the last reference, so the object ends here and s must not be used
        // afterwards.
        case ZIP_SOURCE_FREE: delete s; return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t pos = zip_source_seek_compute_offset(zip_uint64_t(s->Pos), zip_uint64_t(s->Length), data,
                                                                   len, &s->Error);
            if (pos < 0) return -1;
            s->Pos = pos;
            return 0;
        }
        case ZIP_SOURCE_TELL: return s->Pos;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default: zip_error_set(&s->Error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    // The libzip source, which owns this object from now on (also when none could be made).
    zip_source_t* Make() {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* zs = zip_source_function_create(&Callback, this, &error);
        zip_error_fini(&error);
        // After a null result the object is gone as well, so the caller must read what it needs
        // from it before calling Make.
        if (!zs) delete this;
        return zs;
    }
};

// The exact time of an item from its extra fields: NTFS times first (100 ns), then the extended
// timestamp (seconds), central directory before local header.
bool ExtraFieldTime(zip_t* za, zip_uint64_t index, TFileTime& time) {
    zip_uint16_t len = 0;
    if (const zip_uint8_t* p = zip_file_extra_field_get_by_id(za, index, 0x000a, 0, &len, ZIP_FL_CENTRAL)) {
        // Skips the four reserved bytes and walks the blocks of tag, size and data. In the 32-byte
        // field that SetTimeFields writes, the block at 4 has tag 1 and size 24, ends exactly at
        // 32, and its modification time starts at byte 8.
        for (int at = 4; at + 4 <= len;) {
            const uint16_t tag = Le16(p + at), size = Le16(p + at + 2);
            // A block that claims to reach past the field ends the walk before anything behind the
            // field is read.
            if (at + 4 + size > len) break;
            if (tag == 1 && size >= 8) {
                const uint64_t mtime = Le64(p + at + 4);
                // Zero means no time, and a value beyond the signed range would turn negative as a
                // TFileTime. Both fall through to the other sources.
                if (mtime != 0 && mtime < uint64_t(INT64_MAX)) {
                    time = TFileTime(mtime);
                    return true;
                }
            }
            at += 4 + size;
        }
    }
    for (zip_flags_t where : {zip_flags_t(ZIP_FL_CENTRAL), zip_flags_t(ZIP_FL_LOCAL)}) {
        if (const zip_uint8_t* p = zip_file_extra_field_get_by_id(za, index, 0x5455, 0, &len, where)) {
            // Bit 0 of the first byte says that a modification time follows, so flag and seconds
            // need five bytes. The seconds are read as unsigned, which reaches to the year 2106
            // but gives no time before 1970.
            if (len >= 5 && (p[0] & 1)) {
                time = FileTimeFromUnix(int64_t(Le32(p + 1)));
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// What belongs to one open archive. Za calls back into Source through a bare pointer, so Za has to
// be closed or discarded before Source is released; Discard and Close keep that order.
struct TZipComponent::TState {
    zip_t* Za = nullptr;
    std::unique_ptr<TArchiveSource> Source;
    bool ReadOnly = false;
    int64_t Size = 0;
    // libzip's indexes of the items not deleted, in ascending order. The public Index is a
    // position in this list. It is a cache: whatever adds or deletes items must set LiveValid to
    // false, or public indexes would point to the wrong items.
    mutable std::vector<zip_uint64_t> Live;
    mutable bool LiveValid = false;
    // Progress of a write, as libzip reports it.
    TZipComponent* Owner = nullptr;
    int64_t ProgressTotal = 0;
    bool Canceled = false;

    // Rebuilds the list when it is out of date. With three entries of which entry 1 is deleted it
    // is {0, 2}, so the public index 1 stands for libzip's index 2. The reference is good only
    // until the next rebuild.
    const std::vector<zip_uint64_t>& Items() const {
        if (!LiveValid) {
            Live.clear();
            const zip_int64_t n = Za ? zip_get_num_entries(Za, 0) : 0;
            zip_stat_t st;
            for (zip_int64_t i = 0; i < n; ++i) {
                // A deleted item keeps its index in libzip until the archive is written.
                if (zip_stat_index(Za, zip_uint64_t(i), ZIP_STAT_NAME, &st) == 0) Live.push_back(zip_uint64_t(i));
            }
            LiveValid = true;
        }
        return Live;
    }
};

namespace {

// Sets the three error members together, replacing an earlier error, and returns false so that a
// method can report and leave in one statement.
bool Failure(TZipComponent& z, TZipError error, const QString& text, int osError = 0) {
    z.LastError = error;
    z.LastErrorText = text;
    z.LastOSError = osError;
    return false;
}

// libzip's error in the component's terms. osError: what our own source recorded, which names a
// write's or rename's cause better than libzip's copy of errno.
bool ZipFailure(TZipComponent& z, const zip_error_t* e, const QString& what, int osError, bool encrypted = false) {
    // Works on a copy because zip_error_strerror stores the text it builds inside the error
    // object, and e is const. The text is converted before zip_error_fini frees it.
    zip_error_t copy;
    zip_error_init(&copy);
    zip_error_set(&copy, zip_error_code_zip(e), zip_error_code_system(e));
    const QString text = what + QStringLiteral(": ") + QString::fromUtf8(zip_error_strerror(&copy));
    zip_error_fini(&copy);
    // Only for ZIP_ET_SYS is the second code an errno; for zlib errors it is zlib's own number and
    // must not be translated.
    const int sys = zip_error_system_type(e) == ZIP_ET_SYS ? zip_error_code_system(e) : 0;
    const int os = osError ? osError : WindowsErrorFromErrno(sys);
    switch (zip_error_code_zip(e)) {
    case ZIP_ER_WRONGPASSWD: return Failure(z, TZipError::WrongPassword, text);
    case ZIP_ER_NOPASSWD: return Failure(z, TZipError::NoPassword, text);
    case ZIP_ER_CRC:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_ZLIB:
        // A wrong pass phrase passes the one or two check bytes now and then; the data it
        // decrypts is then garbage that fails here.
        if (encrypted)
            return Failure(z, TZipError::WrongPassword, text + QStringLiteral(" (wrong pass phrase?)"));
        return Failure(z, TZipError::CrcError, text);
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_EOF:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP: return Failure(z, TZipError::NotAnArchive, text);
    case ZIP_ER_CANCELLED: return Failure(z, TZipError::Canceled, text, oserr::Cancelled);
    case ZIP_ER_WRITE:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_RENAME:
    case ZIP_ER_CLOSE:
    case ZIP_ER_REMOVE: return Failure(z, TZipError::TargetFailed, text, os);
    case ZIP_ER_READ:
    case ZIP_ER_OPEN:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL: return Failure(z, TZipError::SourceFailed, text, os);
    case ZIP_ER_NOENT:
    case ZIP_ER_DELETED: return Failure(z, TZipError::NotFound, text);
    default: return Failure(z, TZipError::Other, text, os);
    }
}

}  // namespace

TZipComponent::TZipComponent() = default;

TZipComponent::~TZipComponent() { Discard(); }

bool TZipComponent::IsOpen() const { return State_ && State_->Za; }

int64_t TZipComponent::ArchiveSize() const { return State_ ? State_->Size : 0; }

// Gives up unsaved changes. zip_discard releases the source through ZIP_SOURCE_FREE, which still
// uses the object in Source, so Source may go only afterwards. State_ itself stays, and
// ArchiveSize keeps its answer.
void TZipComponent::Discard() {
    if (State_ && State_->Za) {
        zip_discard(State_->Za);
        State_->Za = nullptr;
    }
    if (State_) {
        State_->Source.reset();
        State_->LiveValid = false;
        State_->Live.clear();
    }
}

// Gives up an archive that is still open, opens the file, joins a split set if needed, and lets
// libzip read the directory through a TArchiveSource. A failure resets State_, so IsOpen is false,
// and the reason is in the LastError members. A missing archive with CreateIfMissing creates
// nothing on disk yet; that happens in Close.
bool TZipComponent::Open(const QString& Path,
                         bool CreateIfMissing,
                         const std::function<QString(int PartNumber, const QString& ExpectedName)>& RequestPart) {
    Discard();
    State_ = std::make_unique<TState>();
    State_->Owner = this;
    Path_ = Path;
    LastError = TZipError::None;
    LastErrorText.clear();
    LastOSError = 0;

    auto source = std::make_unique<TArchiveSource>();
    source->Path = Path;
    // For a new archive: with a umask of 022 this gives 0644. An existing file overrides it below.
    source->NewMode = 0666 & ~ProcessUmask();
    intptr_t fd = fileapi::Open(Path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (fd == INVALID_HANDLE_VALUE) {
        const int code = GetLastOSError();
        // Only a missing file may turn into a new archive. Any other failure, such as denied
        // access, is reported, as the file may well exist.
        if (!(CreateIfMissing && (code == oserr::FileNotFound))) {
            State_.reset();
            return Failure(*this, TZipError::SourceFailed,
                           QStringLiteral("cannot open %1: %2").arg(Path, WindowsErrorText(code)), code);
        }
    } else {
        source->Exists = true;
        struct stat st{};
        if (::fstat(int(fd), &st) == 0) {
            source->NewMode = st.st_mode & 07777;
            source->Size = st.st_size;
        }
        // Taken before a join changes source->Size: for a split set ArchiveSize gives the size of
        // the file named by Path, not of the joined data.
        State_->Size = source->Size;
        if (zipsplit::LooksSplit(fd)) {
            // libzip reads no split set: it is joined into a working file that has no name
            // from the start, so that nothing is left behind whatever happens.
            QString work = fileapi::WorkingFileName(Path);
            const intptr_t joined = fileapi::CreateWorkingFile(work, GENERIC_READ | GENERIC_WRITE, 0);
            if (joined == INVALID_HANDLE_VALUE) {
                const int code = GetLastOSError();
                fileapi::Close(fd);
                State_.reset();
                return Failure(*this, TZipError::TargetFailed,
                               QStringLiteral("cannot create %1: %2").arg(work, WindowsErrorText(code)), code);
            }
            fileapi::DeleteFile(work);
            fileapi::Close(fd);
            QString err;
            if (!zipsplit::JoinInto(Path, joined, RequestPart, err)) {
                fileapi::Close(joined);
                State_.reset();
                return Failure(*this, TZipError::NotAnArchive, err);
            }
            fd = joined;
            // Seeking to the end gives the length of the joined data. The set is made read-only
            // because a commit would put the joined archive in the place of a single part.
            source->Size = fileapi::Seek(fd, 0, 2);
            source->Writable = false;
            State_->ReadOnly = true;
        }
    }
    source->ReadFd = fd;

    zip_error_t error;
    zip_error_init(&error);
    // libzip gets only a bare pointer. The object must stay at its address until the archive is
    // closed or discarded; moving the unique_ptr below does not move it.
    zip_source_t* zs = zip_source_function_create(&TArchiveSource::Callback, source.get(), &error);
    if (!zs) {
        ZipFailure(*this, &error, QStringLiteral("cannot open ") + Path, 0);
        zip_error_fini(&error);
        State_.reset();
        return false;
    }
    int flags = source->Exists ? 0 : ZIP_CREATE;
    if (State_->ReadOnly) flags |= ZIP_RDONLY;
    zip_t* za = zip_open_from_source(zs, flags, &error);
    if (!za) {
        ZipFailure(*this, &error, QStringLiteral("cannot open ") + Path, source->OsError);
        zip_error_fini(&error);
        // zip_open_from_source takes over zs only when it succeeds, so here it is still ours to
        // free. That calls the callback once more, which works because source lives until the
        // return and then closes the reading descriptor.
        zip_source_free(zs);
        State_.reset();
        return false;
    }
    zip_error_fini(&error);
    State_->Za = za;
    State_->Source = std::move(source);
    return true;
}

// Writes the pending changes; up to here additions and deletions exist only in memory. The file is
// closed after failure too: the changes are lost, but the old archive remains unless it was
// already replaced. Without an open archive the answer is true.
bool TZipComponent::Close() {
    if (!IsOpen()) return true;
    LastError = TZipError::None;
    LastErrorText.clear();
    LastOSError = 0;
    TState& s = *State_;
    s.Canceled = false;
    s.ProgressTotal = 0;
    zip_stat_t st;
    // The progress total is the sum of the unpacked sizes of the remaining items, added ones
    // included, since their sources report a size.
    for (zip_uint64_t i : s.Items())
        if (zip_stat_index(s.Za, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) s.ProgressTotal += int64_t(st.size);
    if (Progress_) {
        zip_register_progress_callback_with_state(
            s.Za, 0.001,
            [](zip_t*, double fraction, void* state) {
                // libzip reports a fraction, so 0.25 of 1000 bytes becomes 250. This callback
                // cannot stop the writing itself: it only sets Canceled, which the cancel callback
                // below hands to libzip. After that Progress_ is not asked again.
                auto* t = static_cast<TState*>(state);
                if (t->Canceled || !t->Owner->Progress_) return;
                const int64_t done = int64_t(fraction * double(t->ProgressTotal));
                if (!t->Owner->Progress_(std::min(done, t->ProgressTotal), t->ProgressTotal)) t->Canceled = true;
            },
            nullptr, &s);
        zip_register_cancel_callback_with_state(
            s.Za, [](zip_t*, void* state) { return static_cast<TState*>(state)->Canceled ? 1 : 0; }, nullptr, &s);
    }
    // The source object outlives zip_close, so its results can be read afterwards. hasItems has to
    // be determined before, because Items needs Za.
    TArchiveSource& src = *s.Source;
    const bool hasItems = !s.Items().empty();
    // After a failure zip_close leaves the archive object alive, so its error can be read and
    // zip_discard must free it. That order matters, as the error belongs to the object.
    if (zip_close(s.Za) != 0) {
        if (s.Canceled) Failure(*this, TZipError::Canceled, QStringLiteral("canceled"), oserr::Cancelled);
        else ZipFailure(*this, zip_get_error(s.Za), QStringLiteral("cannot write ") + Path_, src.OsError);
        zip_discard(s.Za);
        s.Za = nullptr;
        s.Source.reset();
        s.LiveValid = false;
        return false;
    }
    s.Za = nullptr;
    s.LiveValid = false;
    bool ok = true;
    // All three conditions are needed: an existing archive is left as it is, a commit has already
    // made the file, and items would have made libzip write it. Here the source is used directly,
    // without libzip.
    if (!src.Exists && !src.Committed && !hasItems) {
        // A new archive that stayed empty is written all the same: the caller asked for it.
        const QByteArray empty = EmptyArchive();
        if (src.BeginWrite() < 0 || src.Write(empty.constData(), zip_uint64_t(empty.size())) < 0 ||
            src.CommitWrite() < 0) {
            src.DropWorkingFile();
            ZipFailure(*this, &src.Error, QStringLiteral("cannot write ") + Path_, src.OsError);
            ok = false;
        }
    }
    // Closing without changes commits nothing, and Size keeps the value from Open.
    if (src.Committed) s.Size = src.CommittedSize;
    s.Source.reset();
    return ok;
}

int TZipComponent::Count() const { return IsOpen() ? int(State_->Items().size()) : 0; }

// Fills Info for a public index. A bad index or an unreadable entry gives false and leaves Info as
// it was; otherwise Info is reset first, so nothing of an earlier item remains.
bool TZipComponent::Item(int Index, TZipItemInfo& Info) const {
    if (!IsOpen() || Index < 0 || size_t(Index) >= State_->Items().size()) return false;
    zip_t* za = State_->Za;
    const zip_uint64_t zi = State_->Items()[size_t(Index)];
    zip_stat_t st;
    if (zip_stat_index(za, zi, 0, &st) != 0) return false;
    Info = TZipItemInfo();
    Info.Index = Index;
    const char* name = zip_get_name(za, zi, ZIP_FL_ENC_GUESS);
    Info.Name = QString::fromUtf8(name ? name : "");
    Info.Size = (st.valid & ZIP_STAT_SIZE) ? int64_t(st.size) : 0;
    Info.CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? int64_t(st.comp_size) : 0;
    Info.CRC = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    TFileTime exact = 0;
    // The extra fields come first because the DOS time behind st.mtime has steps of two seconds
    // and no time zone.
    if (ExtraFieldTime(za, zi, exact)) Info.Time = exact;
    else if (st.valid & ZIP_STAT_MTIME) Info.Time = FileTimeFromUnix(int64_t(st.mtime));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        Info.Encrypted = true;
        switch (st.encryption_method) {
        case ZIP_EM_AES_128: Info.Cipher = TZipCipher::AES128; break;
        case ZIP_EM_AES_192: Info.Cipher = TZipCipher::AES192; break;
        case ZIP_EM_AES_256: Info.Cipher = TZipCipher::AES256; break;
        default: Info.Cipher = TZipCipher::PkzipClassic; break;
        }
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t external = 0;
    if (zip_file_get_external_attributes(za, zi, 0, &opsys, &external) == 0) {
        // Takes apart what AddSource puts together: 0x81A48020 gives the DOS attributes 0x20 and
        // the mode 0x81A4, which is a regular file with 0644.
        Info.Attributes = external & 0xff;
        // Info-ZIP and libzip put the mode there on Unix; p7zip marks it with 0x8000 on any host.
        if ((opsys == ZIP_OPSYS_UNIX || (external & 0x8000)) && (external >> 16) != 0) Info.UnixMode = external >> 16;
    }
    // Archives mark folders differently, so the slash, the DOS bit or the mode is enough. The DOS
    // bit is then set as well, so that callers can test either member.
    Info.IsFolder = Info.Name.endsWith(u'/') || (Info.Attributes & FILE_ATTRIBUTE_DIRECTORY) ||
                    (Info.UnixMode && S_ISDIR(Info.UnixMode));
    if (Info.IsFolder) Info.Attributes |= FILE_ATTRIBUTE_DIRECTORY;
    zip_uint32_t len = 0;
    // The comment comes back as the stored bytes, without conversion from any character set.
    if (const char* c = zip_file_get_comment(za, zi, &len, ZIP_FL_ENC_RAW)) Info.Comment = QByteArray(c, qsizetype(len));
    return true;
}

// The reverse of the lookup in Item: it turns libzip's index into a public one. The binary search
// relies on Items being ascending; with {0, 2} libzip's index 2 gives 1. No match gives -1.
int TZipComponent::Find(const QString& StoredName) const {
    if (!IsOpen()) return -1;
    const zip_int64_t zi = zip_name_locate(State_->Za, StoredName.toUtf8().constData(), ZIP_FL_ENC_GUESS);
    if (zi < 0) return -1;
    const auto& items = State_->Items();
    const auto it = std::lower_bound(items.begin(), items.end(), zip_uint64_t(zi));
    return it != items.end() && *it == zip_uint64_t(zi) ? int(it - items.begin()) : -1;
}

namespace {

// The extra fields that carry the exact time, for both headers.
void SetTimeFields(zip_t* za, zip_uint64_t zi, TFileTime time) {
    // A flag byte for "modification time present" and four bytes of seconds. Times before 1970 are
    // stored as 0 and times past the 32-bit range as its maximum; the second field below still
    // holds the exact value, and ExtraFieldTime reads that one first.
    QByteArray ut;
    ut.append(char(1));
    const int64_t unix = UnixFromFileTime(time);
    PutLe32(ut, uint32_t(std::clamp<int64_t>(unix, 0, 0xffffffffLL)));
    zip_file_extra_field_set(za, zi, 0x5455, ZIP_EXTRA_FIELD_NEW, reinterpret_cast<const zip_uint8_t*>(ut.constData()),
                             zip_uint16_t(ut.size()), ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
    QByteArray ntfs;
    PutLe32(ntfs, 0);  // reserved
    // Tag 1 and size 24, both as two little-endian bytes: three times of eight bytes follow. The
    // whole field has 4 + 4 + 24 = 32 bytes.
    ntfs.append(char(1)).append(char(0)).append(char(24)).append(char(0));
    PutLe64(ntfs, uint64_t(time));  // modified
    PutLe64(ntfs, uint64_t(time));  // accessed
    PutLe64(ntfs, uint64_t(time));  // created
    zip_file_extra_field_set(za, zi, 0x000a, ZIP_EXTRA_FIELD_NEW,
                             reinterpret_cast<const zip_uint8_t*>(ntfs.constData()), zip_uint16_t(ntfs.size()),
                             ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
}

}  // namespace

// Adds (or replaces) the item from source, which it takes over.
static bool AddSource(TZipComponent& z, zip_t* za, TDataSource* data, QString name, bool folder, TFileTime time,
                      uint32_t attributes, uint32_t mode, const QByteArray& comment, const QByteArray& password,
                      TZipCipher cipher, int level) {
    // The closing slash is how ZIP marks a folder, and it has to be there before the search for an
    // old item of that name.
    if (folder && !name.endsWith(u'/')) name += u'/';
    // A time of 0 stands for unknown, and the current time is used.
    if (time == 0) time = FileTimeFromUnix(int64_t(::time(nullptr)));
    // Read now, because Make hands the object to libzip or deletes it.
    const int64_t length = data->Length;
    data->Time = time_t(UnixFromFileTime(time));
    zip_source_t* source = data->Make();
    if (!source) return Failure(z, TZipError::Other, QStringLiteral("out of memory"), oserr::NotEnoughMemory);
    const QByteArray utf8 = name.toUtf8();
    // An item of that name goes and the new one comes at the end: replacing in place would keep
    // the old item's comment, fields and cipher, and libzip 1.7 frees a replaced item's comment
    // twice when it is set anew.
    if (const zip_int64_t old = zip_name_locate(za, utf8.constData(), ZIP_FL_ENC_GUESS); old >= 0) zip_delete(za, zip_uint64_t(old));
    const zip_int64_t zi = zip_file_add(za, utf8.constData(), source, ZIP_FL_ENC_UTF_8);
    if (zi < 0) {
        // zip_file_add takes the source over only when it succeeds. Freeing it here also deletes
        // the TDataSource and closes its file.
        zip_source_free(source);
        return ZipFailure(z, zip_get_error(za), QStringLiteral("cannot add ") + name, 0);
    }
    const zip_uint64_t i = zip_uint64_t(zi);
    // Level 0 or less, or a folder, means storing; otherwise the level is limited to 1 to 9, so 12
    // becomes 9. The clamp also turns 0 into 1, which has no effect on stored items.
    bool ok = zip_set_file_compression(za, i, level <= 0 || folder ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                        zip_uint32_t(std::clamp(level, 1, 9))) == 0;
    // Folders and empty files have nothing to encrypt, so they can be read without a pass phrase.
    if (ok && !password.isEmpty() && length > 0)
        ok = zip_file_set_encryption(za, i, EncryptionMethod(cipher), password.constData()) == 0;
    // The length field of a comment has 16 bits, so bytes beyond 65535 are cut off.
    if (ok && !comment.isEmpty())
        ok = zip_file_set_comment(za, i, comment.constData(), zip_uint16_t(std::min<qsizetype>(comment.size(), 0xffff)),
                                  0) == 0;
    // Host DOS with the mode above the 0x8000 mark: 7-Zip then shows both the DOS bits and the mode.
    ok = ok && zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_DOS,
                                                (mode << 16) | 0x8000 | (attributes & 0xff)) == 0;
    if (ok) SetTimeFields(za, i, time);
    if (!ok) {
        // The error is turned into text before zip_delete, which could replace it. The delete
        // takes the half-prepared item out again.
        const bool r = ZipFailure(z, zip_get_error(za), QStringLiteral("cannot add ") + name, 0);
        zip_delete(za, i);
        return r;
    }
    return true;
}

// Opens the file now but does not read its contents: libzip fetches them in Close. Until then each
// added file keeps a descriptor open, and a file that shrinks meanwhile makes Close fail.
bool TZipComponent::AddFile(const QString& SourcePath, const QString& StoredName, int64_t From, int64_t To,
                            TFileTime Time, uint32_t Attributes, const QByteArray& Comment) {
    if (!IsOpen()) return Failure(*this, TZipError::Other, QStringLiteral("no archive open"));
    if (State_->ReadOnly) return Failure(*this, TZipError::Other, QStringLiteral("a split archive is read only"));
    const bool folder = (Attributes & FILE_ATTRIBUTE_DIRECTORY) || StoredName.endsWith(u'/');
    // Cleared before the attempt, since AddSource may have deleted an old item even when it fails
    // later.
    State_->LiveValid = false;
    if (folder)
        return AddSource(*this, State_->Za, new TDataSource, StoredName, true, Time,
                         Attributes | FILE_ATTRIBUTE_DIRECTORY, S_IFDIR | 0755, Comment, Password_, Cipher_, Level_);
    const intptr_t fd = fileapi::Open(SourcePath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (fd == INVALID_HANDLE_VALUE) {
        const int code = GetLastOSError();
        return Failure(*this, TZipError::SourceFailed,
                       QStringLiteral("cannot open %1: %2").arg(SourcePath, WindowsErrorText(code)), code);
    }
    auto* data = new TDataSource;
    data->Fd = fd;  // closed with the data source
    struct stat st{};
    if (::fstat(int(fd), &st) != 0) {
        const int code = SetLastOSErrorFromErrno(errno);
        delete data;
        return Failure(*this, TZipError::SourceFailed, QStringLiteral("cannot read ") + SourcePath, code);
    }
    // From and To are byte positions, To the first byte no longer taken; a negative To: to the end.
    const int64_t size = st.st_size;
    // For a file of 100 bytes, From 20 and To 50 give 30 bytes from position 20, and From 20 with
    // a negative To gives 80. A From past the end is pulled back to 100 and gives an empty item.
    // From 60 with To 50 is refused below.
    From = std::clamp<int64_t>(From, 0, size);
    To = To < 0 ? size : std::min(To, size);
    if (To < From) {
        delete data;
        return Failure(*this, TZipError::Other, QStringLiteral("a reversed range of ") + SourcePath,
                       oserr::InvalidParameter);
    }
    data->Start = From;
    data->Length = To - From;
    // One execute bit of any kind in the source is enough for 0755. The read-only attribute then
    // turns 0644 into 0444 and 0755 into 0555.
    uint32_t mode = S_IFREG | ((st.st_mode & 0111) ? 0755 : 0644);
    if (Attributes & FILE_ATTRIBUTE_READONLY) mode &= ~0222u;
    return AddSource(*this, State_->Za, data, StoredName, false, Time, Attributes, mode, Comment, Password_, Cipher_,
                     Level_);
}

bool TZipComponent::AddBuffer(const QByteArray& Data, const QString& StoredName, TFileTime Time, uint32_t Attributes,
                              const QByteArray& Comment) {
    if (!IsOpen()) return Failure(*this, TZipError::Other, QStringLiteral("no archive open"));
    if (State_->ReadOnly) return Failure(*this, TZipError::Other, QStringLiteral("a split archive is read only"));
    const bool folder = (Attributes & FILE_ATTRIBUTE_DIRECTORY) || StoredName.endsWith(u'/');
    State_->LiveValid = false;
    auto* data = new TDataSource;
    if (!folder) {
        // The byte array shares its contents by reference count, so the data lives until libzip
        // has written it, even if the caller lets go of its own.
        data->Data = Data;
        data->Length = Data.size();
    }
    uint32_t mode = folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    if (!folder && (Attributes & FILE_ATTRIBUTE_READONLY)) mode &= ~0222u;
    return AddSource(*this, State_->Za, data, StoredName, folder,
                     Time, folder ? (Attributes | FILE_ATTRIBUTE_DIRECTORY) : Attributes, mode, Comment, Password_,
                     Cipher_, Level_);
}

int TZipComponent::DeleteItems(const QString& Mask) {
    if (!IsOpen() || State_->ReadOnly) return 0;
    int deleted = 0;
    // A copy, so that the loop does not depend on the cached list, which goes out of date with the
    // first deletion.
    const std::vector<zip_uint64_t> items = State_->Items();
    for (zip_uint64_t zi : items) {
        const char* name = zip_get_name(State_->Za, zi, ZIP_FL_ENC_GUESS);
        if (name && WildcardMatch(Mask, 0, QString::fromUtf8(name), 0) && zip_delete(State_->Za, zi) == 0) ++deleted;
    }
    State_->LiveValid = false;
    return deleted;
}

bool TZipComponent::SetItemComment(int Index, const QByteArray& Comment) {
    if (!IsOpen() || Index < 0 || size_t(Index) >= State_->Items().size())
        return Failure(*this, TZipError::NotFound, QStringLiteral("no item %1").arg(Index));
    if (State_->ReadOnly) return Failure(*this, TZipError::Other, QStringLiteral("a split archive is read only"));
    const zip_uint64_t zi = State_->Items()[size_t(Index)];
    // A null pointer removes the comment. The item list stays valid, because a comment changes no
    // index.
    if (zip_file_set_comment(State_->Za, zi, Comment.isEmpty() ? nullptr : Comment.constData(),
                             zip_uint16_t(std::min<qsizetype>(Comment.size(), 0xffff)), 0) != 0)
        return ZipFailure(*this, zip_get_error(State_->Za), QStringLiteral("cannot set the comment"), 0);
    return true;
}

// Unpacks one item in pieces of up to 256 KB and hands each to Sink. Damage may show only at the
// end, after Sink has received data, so a caller must not use the result before true comes back. A
// false from Sink or Progress_ ends the reading as Canceled.
bool TZipComponent::ReadItem(int Index, const std::function<bool(const char* Data, int64_t Size)>& Sink) {
    LastError = TZipError::None;
    LastErrorText.clear();
    LastOSError = 0;
    if (!IsOpen() || Index < 0 || size_t(Index) >= State_->Items().size())
        return Failure(*this, TZipError::NotFound, QStringLiteral("no item %1").arg(Index));
    zip_t* za = State_->Za;
    const zip_uint64_t zi = State_->Items()[size_t(Index)];
    zip_stat_t st;
    zip_stat_index(za, zi, 0, &st);
    const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    const bool sized = (st.valid & ZIP_STAT_SIZE) != 0;
    const int64_t total = sized ? int64_t(st.size) : 0;
    const QString what = QStringLiteral("cannot read ") + QString::fromUtf8(st.name ? st.name : "");
    // libzip 1.7 leaks its reading chain when it finds out only there that it lacks the method.
    if (encrypted && !zip_encryption_method_supported(st.encryption_method, 0))
        return Failure(*this, TZipError::NotAnArchive, what + QStringLiteral(": encryption method not supported"));
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
        return Failure(*this, TZipError::NotAnArchive, what + QStringLiteral(": compression method not supported"));
    zip_file_t* zf = zip_fopen_index_encrypted(za, zi, 0, Password_.isEmpty() ? nullptr : Password_.constData());
    if (!zf) {
        ZipFailure(*this, zip_get_error(za), what, State_->Source->OsError, false);
        // The failure is already recorded in the component; clearing it keeps it from being taken
        // for the error of a later call on the same archive.
        zip_error_clear(za);
        return false;
    }
    QByteArray buffer(kReadChunk, Qt::Uninitialized);
    int64_t done = 0;
    bool ok = true;
    for (;;) {
        // An item yields no more than the size its headers declare: one byte more fails it, before
        // that byte reaches the sink.
        const int64_t want = sized ? std::min<int64_t>(buffer.size(), total - done + 1) : buffer.size();
        // For an item of 100 bytes the first request is for 101 and returns 100. The second asks
        // for one byte and gets 0, the normal end. If that byte does arrive, the check below stops
        // the item.
        const zip_int64_t n = zip_fread(zf, buffer.data(), zip_uint64_t(want));
        if (n < 0) {
            ok = ZipFailure(*this, zip_file_get_error(zf), what, State_->Source->OsError, encrypted);
            break;
        }
        // The loop must run until this zero: libzip compares the checksum when it reaches the end
        // of the data.
        if (n == 0) break;
        if (sized && done + n > total) {
            ok = Failure(*this, TZipError::NotAnArchive,
                         what + QStringLiteral(": it holds more than the %1 bytes it declares").arg(total));
            break;
        }
        done += n;
        // Without a declared size total is 0, so the bytes done so far serve as the total too.
        if (!Sink(buffer.constData(), n) || (Progress_ && !Progress_(done, std::max(total, done)))) {
            ok = Failure(*this, TZipError::Canceled, QStringLiteral("canceled"), oserr::Cancelled);
            break;
        }
    }
    zip_fclose(zf);
    return ok;
}

// Reads the item through to its end and throws the data away, which exercises decryption,
// unpacking and checksum. Progress_ is still called and may cancel the test.
bool TZipComponent::TestItem(int Index) {
    return ReadItem(Index, [](const char*, int64_t) { return true; });
}

namespace {

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives an empty text, which stands for the
// current folder. "/" gives itself, which the loop in ExtractItem uses to stop.
QString FolderOfPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash > 0 ? path.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
}

bool IsLink(const QString& path) {
    uint32_t type = 0;
    return fileapi::GetItemType(path, type) && S_ISLNK(type);
}

}  // namespace

// Makes the folders, unpacks into a working file, sets mode and time there and finally renames it
// to the target. The target's name therefore never shows a half-written file. After a failure the
// working file is deleted, but folders already made stay.
bool TZipComponent::ExtractItem(int Index, const QString& TargetPath, bool ReplaceExisting) {
    LastError = TZipError::None;
    LastErrorText.clear();
    LastOSError = 0;
    TZipItemInfo info;
    if (!Item(Index, info)) return Failure(*this, TZipError::NotFound, QStringLiteral("no item %1").arg(Index));
    QString target = TargetPath;
    while (target.size() > 1 && target.endsWith(u'/')) target.chop(1);

    // The folders to make, and the nearest one that exists: a symbolic link there (planted in the
    // target's folder, say) would carry the file elsewhere, so it is refused, as below a side.
    const QString folder = info.IsFolder ? target : FolderOfPath(target);
    QStringList missing;
    QString existing = folder;
    uint32_t type = 0;
    // Climbs from the wanted folder until something exists. For "/t/a/b" with only "/t" present,
    // missing becomes "/t/a", "/t/a/b". Prepending keeps the outer folder first, as the creation
    // below needs it. A relative path ends with an empty text.
    while (!existing.isEmpty() && !fileapi::GetItemType(existing, type)) {
        missing.prepend(existing);
        const QString up = FolderOfPath(existing);
        if (up == existing) break;
        existing = up;
    }
    if (!existing.isEmpty() && fileapi::GetItemType(existing, type) && !S_ISDIR(type)) {
        const int code = S_ISLNK(type) ? oserr::CantResolveFilename : oserr::DirectoryInvalid;
        return Failure(*this, TZipError::TargetFailed,
                       QStringLiteral("cannot extract to %1: %2 is no folder").arg(TargetPath, existing), code);
    }
    for (const QString& f : missing) {
        // A folder that appeared since the search counts as made; a link under that name does not.
        if (!fileapi::CreateDirectory(f) && !(GetLastOSError() == oserr::AlreadyExists && !IsLink(f))) {
            const int code = GetLastOSError();
            return Failure(*this, TZipError::TargetFailed,
                           QStringLiteral("cannot create %1: %2").arg(f, WindowsErrorText(code)), code);
        }
    }
    // For a folder item the work ends here: its stored time and mode are not applied.
    if (info.IsFolder) return true;

    // Spares the unpacking when the name is already taken. The target may still appear later, so
    // the move at the end refuses an existing one too.
    if (!ReplaceExisting && fileapi::GetItemType(target, type))
        return Failure(*this, TZipError::TargetFailed, QStringLiteral("%1 exists").arg(target), oserr::FileExists);

    QString work = fileapi::WorkingFileName(target);
    const intptr_t fd = fileapi::CreateWorkingFile(work, GENERIC_WRITE, 0);
    if (fd == INVALID_HANDLE_VALUE) {
        const int code = GetLastOSError();
        return Failure(*this, TZipError::TargetFailed,
                       QStringLiteral("cannot create %1: %2").arg(work, WindowsErrorText(code)), code);
    }
    // ReadItem reports a false from the sink as Canceled. This code remembers that the real cause
    // was a failed write, and the error is replaced after the call.
    int writeError = 0;
    bool ok = ReadItem(Index, [&](const char* data, int64_t size) {
        if (fileapi::Write(fd, data, size) == size) return true;
        writeError = GetLastOSError();
        return false;
    });
    if (!ok && writeError)
        Failure(*this, TZipError::TargetFailed,
                QStringLiteral("cannot write %1: %2").arg(work, WindowsErrorText(writeError)), writeError);
    if (ok) {
        // A stored mode is cut to its permission bits, so set-user-ID, set-group-ID and sticky
        // bits are dropped. Without a mode the usual one under the umask applies, and the
        // read-only attribute takes the write bits away: 0644 becomes 0444.
        mode_t mode = info.UnixMode ? mode_t(info.UnixMode & 0777) : mode_t(0666 & ~ProcessUmask());
        if (!info.UnixMode && (info.Attributes & FILE_ATTRIBUTE_READONLY)) mode &= ~0222;
        if (::fchmod(int(fd), mode) != 0 || ::fsync(int(fd)) != 0) {
            const int code = SetLastOSErrorFromErrno(errno);
            ok = Failure(*this, TZipError::TargetFailed, QStringLiteral("cannot flush ") + work, code);
        }
    }
    // Comes after the last write, as writing would set the modification time anew. A time of 0
    // means unknown and leaves the file's own.
    if (ok && info.Time != 0 && !fileapi::SetFileTime(fd, nullptr, &info.Time, &info.Time)) {
        const int code = GetLastOSError();
        ok = Failure(*this, TZipError::TargetFailed, QStringLiteral("cannot set the time of ") + work, code);
    }
    // Closed after success and failure alike, and before the rename, so that an error reported
    // only on closing still keeps the file from taking the target's name.
    const bool closed = fileapi::Close(fd);
    if (ok && !closed) {
        const int code = GetLastOSError();
        ok = Failure(*this, TZipError::TargetFailed, QStringLiteral("cannot close ") + work, code);
    }
    if (ok) {
        fileapi::ClearWorkingMark(work);
        // Either way the rename acts on the name itself: a link planted there is replaced, never
        // followed, and without ReplaceExisting nothing that appeared meanwhile is replaced.
        const int code = ReplaceExisting ? RenameFileOver(work, target)
                                         : (fileapi::Move(work, target, 0) ? 0 : GetLastOSError());
        if (code != 0)
            ok = Failure(*this, TZipError::TargetFailed,
                         QStringLiteral("cannot rename %1 to %2: %3").arg(work, target, WindowsErrorText(code)), code);
    }
    // Catches the failures of each step above, the rename included; after a successful rename the
    // working name no longer exists.
    if (!ok) fileapi::DeleteFile(work);
    return ok;
}

// Joins a stored name to Folder, or returns an empty text to refuse it. With "/t", "a/b.txt" gives
// "/t/a/b.txt" and "docs/" gives "/t/docs", while "/x", "../x", "a//b" and a name with a backslash
// are refused. Only the text is examined, not the disk.
QString SafeItemPath(const QString& Folder, const QString& StoredName) {
    QString name = StoredName;
    // Takes off one slash only: "a//" still ends in an empty part and is refused by the loop.
    if (name.endsWith(u'/')) name.chop(1);  // a folder item
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(QChar(0)) || name.contains(u'\\')) return {};
    for (const QString& part : name.split(u'/')) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return {};
    }
    if (Folder.isEmpty()) return name;
    return Folder.endsWith(u'/') ? Folder + name : Folder + u'/' + name;
}

// True means that libzip could read the archive's directory; the items' data is not tested. A
// missing file gives false, as nothing is created.
bool ZipArchiveOpens(const QString& FileName) {
    TZipComponent z;
    if (!z.Open(FileName, false)) return false;
    z.Discard();
    return true;
}

// Unpacks the first item that is no folder and ignores later ones. An existing target is replaced.
// ErrorText may be null and is written only on failure.
bool ExtractSingleFileFromZIP(const QString& ZipPath, const QString& TargetPath, QString* ErrorText) {
    TZipComponent zip;
    if (!zip.Open(ZipPath, false)) {
        if (ErrorText) *ErrorText = zip.LastErrorText;
        return false;
    }
    int index = -1;
    for (int i = 0; i < zip.Count() && index < 0; ++i) {
        TZipItemInfo info;
        if (zip.Item(i, info) && !info.IsFolder) index = i;
    }
    const bool extracted = index >= 0 && zip.ExtractItem(index, TargetPath, true);
    if (!extracted && ErrorText)
        *ErrorText = index < 0 ? QStringLiteral("The archive holds no file") : zip.LastErrorText;
    zip.Discard();
    return extracted;
}
