#include "foundation/ini_file.h"

#include "foundation/ansi_strings.h"
#include "foundation/checkpoint_log.h"
#include "foundation/date_format.h"
#include "foundation/folders.h"
#include "foundation/format_settings.h"
#include "foundation/long_path.h"
#include "foundation/settings_store.h"
#include "platform/code_pages.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"
#include "platform/file_names.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kHashBuckets = 256;
constexpr int kMaxStringLength = 10000;
constexpr int kSaveAttempts = 20;
constexpr int kSavePauseMs = 250;
const QByteArray kCRLF = QByteArrayLiteral("\r\n");

// ---- The ANSI code page's upper-case mapping (a byte for a byte; letters whose capital the page
// lacks, such as the micro sign, stay).

const std::array<char, 256>& AnsiUpperTable() {
    static const std::array<char, 256> table = [] {
        std::array<char, 256> t{};
        for (int b = 0; b < 256; ++b) {
            t[size_t(b)] = char(b);
            const QString c = FromAnsi(QByteArray(1, char(b)));
            if (c.size() != 1) continue;
            const QChar upper = c[0].toUpper();
            if (upper == c[0]) continue;
            const QByteArray mapped = ToAnsi(QString(upper));
            if (mapped.size() == 1 && FromAnsi(mapped) == QString(upper)) t[size_t(b)] = mapped[0];
        }
        return t;
    }();
    return table;
}

QByteArray AnsiUpperCase(const QByteArray& s) {
    const auto& table = AnsiUpperTable();
    QByteArray r = s;
    for (char& c : r) c = table[uint8_t(c)];
    return r;
}

// ---- Hexadecimal values of the binary streams.

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes up to count bytes into out; stops at the first pair that is not hexadecimal (the rest of
// out keeps its bytes).
void HexToBin(const QByteArray& text, char* out, qsizetype count) {
    for (qsizetype i = 0; i < count; ++i) {
        const int hi = HexDigitValue(text[2 * i]);
        const int lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return;
        out[i] = char(hi * 16 + lo);
    }
}

// ---- Numbers in the program's format settings (dates and times: date_format.h).

// The shortest text with up to 15 significant digits: fixed point unless the decimal exponent is
// 15 or more or below -4, then "1.5E-5" style.
QString FloatToStr(double v) {
    if (std::isnan(v)) return QStringLiteral("NAN");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (v == 0) return QStringLiteral("0");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
    const QByteArray text(buf);
    const qsizetype e = text.indexOf('e');
    const int exponent = text.mid(e + 1).toInt();
    QByteArray digits = text.left(1) + text.mid(2, e - 2);
    while (digits.size() > 1 && digits.endsWith('0')) digits.chop(1);
    const QString sep(FormatSettings().DecimalSeparator);
    const QString d = QString::fromLatin1(digits);
    QString out;
    if (exponent >= 15 || exponent < -4) {
        out = d.left(1);
        if (d.size() > 1) out += sep + d.mid(1);
        out += u'E' + QString::number(exponent);
    } else if (exponent < 0) {
        out = u'0' + sep + QString(-exponent - 1, u'0') + d;
    } else if (d.size() <= exponent + 1) {
        out = d + QString(exponent + 1 - d.size(), u'0');
    } else {
        out = d.left(exponent + 1) + sep + d.mid(exponent + 1);
    }
    return v < 0 ? u'-' + out : out;
}

// Keeps a list's update bracket open for one scope, also when an exception leaves it.
class TListUpdate {
public:
    explicit TListUpdate(TAnsiStrings& list) : list_(list) { list_.BeginUpdate(); }
    ~TListUpdate() { list_.EndUpdate(); }
    TListUpdate(const TListUpdate&) = delete;
    TListUpdate& operator=(const TListUpdate&) = delete;

private:
    TAnsiStrings& list_;
};

// ---- Files.

QByteArray Native(const QString& path) { return fsname::Encode(path); }

// Both kinds of INI file are saved through a flushed temporary file ending in ".$$$" beside F:
// new files 0600 (values may hold scrambled passwords), replaced ones keep owner, group and mode.
// A settings file that is a symbolic link stays one: the file it points to takes the new text.
TSafeWriteOptions SaveOptions() {
    TSafeWriteOptions options;
    options.TempSuffix = QStringLiteral(".$$$");
    options.FollowLinks = true;
    return options;
}

// Records errno as the thread's OS error (both forms) and returns the code.
int RecordErrno(int err) {
    const int code = SetLastOSErrorFromErrno(err);
    ThreadLastOSError = code;
    return code;
}

// A file that cannot be deleted is removed as a folder when it is a link to one.
bool DeleteBackup(const QString& path) {
    if (LongDeleteFile(path)) return true;
    const uint32_t attr = LongFileGetAttr(path);
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) && (attr & FILE_ATTRIBUTE_REPARSE_POINT))
        return LongRemoveDir(path);
    return false;
}

// Gives the current content of `from` the name `to` (which must not exist) while `from` stays in
// place: a hard link, or a copy where the file system has none.
bool KeepCopyAs(const QString& from, const QString& to) {
    if (::linkat(AT_FDCWD, Native(from).constData(), AT_FDCWD, Native(to).constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST) {
        RecordErrno(errno);
        return false;
    }
    if (fileapi::Copy(from, to, nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) return true;
    ThreadLastOSError = GetLastOSError();
    return false;
}

// ---- The private-profile file access behind TZQIniFile. The file is read whole on every call;
// a change rewrites it through a flushed temporary file renamed over it, keeping every other line
// byte for byte, and holds the file's lock between processes from the read to the rename. A
// missing file reads as empty and is created (mode 0600) by the first write.

std::mutex& ProfileMutex() {
    static std::mutex m;
    return m;
}

// The lock between processes around one read-change-write of a profile file: an flock on
// "<file>.lock" beside it, so that two programs changing the same file never lose a change. The
// lock file stays in place; removing it would let two processes lock two different files.
class TProfileFileLock {
public:
    // False with the OS error recorded when the lock file cannot be opened or locked.
    bool Acquire(const QString& fileName) {
        const QByteArray name = Native(fileName) + ".lock";
        do FFd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        while (FFd < 0 && errno == EINTR);
        if (FFd < 0) {
            RecordErrno(errno);
            return false;
        }
        while (::flock(FFd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            RecordErrno(errno);
            ::close(FFd);
            FFd = -1;
            return false;
        }
        return true;
    }
    ~TProfileFileLock() {
        if (FFd < 0) return;
        ::flock(FFd, LOCK_UN);
        ::close(FFd);
    }

private:
    int FFd = -1;
};

struct TProfileText {
    QByteArrayList Lines;   // without their line ends
    QByteArrayList Breaks;  // the line end of each line ("" for a last line without one)
};

// The text of the files read lately, so that the many reads of a run do not read and split the
// same file again and again. An entry is used only while the file's device, inode, size, change
// time and modification time are those it was read with: a save by rename gives a new inode, and
// any change in place a new change time. A file changed less than kProfileSettleNs before it was
// read is not remembered, because a change in place within the same tick of the file system's
// clock could keep every one of those; on a file system that keeps whole seconds only (FAT keeps
// two), the wait is kProfileCoarseSettleNs. Held under ProfileMutex().
constexpr int64_t kProfileSettleNs = 50'000'000;
constexpr int64_t kProfileCoarseSettleNs = 3'000'000'000;
constexpr size_t kProfileCacheFiles = 8;

struct TProfileCacheEntry {
    QByteArray Name;
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    struct timespec MTime {};
    struct timespec CTime {};
    TProfileText Text;
};

std::vector<TProfileCacheEntry>& ProfileCache() {
    static std::vector<TProfileCacheEntry> cache;
    return cache;
}

bool SameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameFileState(const TProfileCacheEntry& entry, const struct stat& st) {
    return entry.Dev == st.st_dev && entry.Ino == st.st_ino && entry.Size == st.st_size &&
           SameTime(entry.MTime, st.st_mtim) && SameTime(entry.CTime, st.st_ctim);
}

std::vector<TProfileCacheEntry>::iterator FindCachedProfile(const QByteArray& name) {
    auto& cache = ProfileCache();
    return std::find_if(cache.begin(), cache.end(), [&](const TProfileCacheEntry& e) { return e.Name == name; });
}

void ForgetCachedProfile(const QByteArray& name) {
    auto it = FindCachedProfile(name);
    if (it != ProfileCache().end()) ProfileCache().erase(it);
}

// Remembers the text read from a file in the state st, unless the file changed just before.
void RememberProfile(const QByteArray& name, const struct stat& st, const TProfileText& text) {
    ForgetCachedProfile(name);
    if (!S_ISREG(st.st_mode)) return;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto nanoseconds = [](const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    const int64_t changed = std::max(nanoseconds(st.st_ctim), nanoseconds(st.st_mtim));
    const bool coarse = st.st_ctim.tv_nsec == 0 || st.st_mtim.tv_nsec == 0;
    if (nanoseconds(now) - changed < (coarse ? kProfileCoarseSettleNs : kProfileSettleNs)) return;
    auto& cache = ProfileCache();
    if (cache.size() >= kProfileCacheFiles) cache.erase(cache.begin());
    cache.push_back({name, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, text});
}

// False with the OS error recorded when an existing file cannot be read.
bool ReadProfile(const QString& fileName, TProfileText& text) {
    text = {};
    const QByteArray name = Native(fileName);
    struct stat st {};
    const auto cached = FindCachedProfile(name);
    if (cached != ProfileCache().end()) {
        if (::stat(name.constData(), &st) == 0 && SameFileState(*cached, st)) {
            text = cached->Text;
            return true;
        }
        ProfileCache().erase(cached);
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        RecordErrno(errno);
        return false;
    }
    // The state is taken before the bytes are read: a change while reading makes it stale.
    const bool known = ::fstat(fd, &st) == 0;
    QByteArray data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            RecordErrno(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        data.append(buf, n);
    }
    ::close(fd);
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = start;
        while (end < data.size() && data[end] != '\r' && data[end] != '\n') ++end;
        text.Lines.append(data.mid(start, end - start));
        qsizetype next = end;
        if (next < data.size() && data[next] == '\r') ++next;
        if (next < data.size() && data[next] == '\n') ++next;
        text.Breaks.append(data.mid(end, next - end));
        start = next;
    }
    if (known) RememberProfile(name, st, text);
    return true;
}

// 0 or the OS error.
int WriteProfile(const QString& fileName, const TProfileText& text) {
    ForgetCachedProfile(Native(fileName));
    QByteArray data;
    for (qsizetype i = 0; i < text.Lines.size(); ++i) data += text.Lines[i] + text.Breaks[i];
    return SafeWriteFile(fileName, data, SaveOptions());
}

enum class TProfileLineKind { Blank, Comment, Section, Entry };

// The kind of a line and its section name or key (trimmed) and value (trimmed, one pair of
// enclosing quotes removed).
TProfileLineKind ClassifyProfileLine(const QByteArray& line, QByteArray* name = nullptr, QByteArray* value = nullptr) {
    const QByteArray t = TrimA(line);
    if (t.isEmpty()) return TProfileLineKind::Blank;
    if (t.startsWith(';')) return TProfileLineKind::Comment;
    if (t.startsWith('[')) {
        if (name) {
            const qsizetype close = t.indexOf(']');
            *name = TrimA(t.mid(1, close < 0 ? -1 : close - 1));
        }
        return TProfileLineKind::Section;
    }
    const qsizetype eq = t.indexOf('=');
    if (name) *name = TrimA(eq < 0 ? t : t.left(eq));
    if (value) {
        QByteArray v = eq < 0 ? QByteArray() : TrimA(t.mid(eq + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.mid(1, v.size() - 2);
        *value = v;
    }
    return TProfileLineKind::Entry;
}

bool SameProfileName(const QByteArray& a, const QByteArray& b) { return AnsiUpperCase(a) == AnsiUpperCase(b); }

// The line range [first, end) of the first section of that name, first being its header; false
// when there is none.
bool FindProfileSection(const TProfileText& text, const QByteArray& section, qsizetype& first, qsizetype& end) {
    QByteArray name;
    for (qsizetype i = 0; i < text.Lines.size(); ++i) {
        if (ClassifyProfileLine(text.Lines[i], &name) != TProfileLineKind::Section || !SameProfileName(name, section))
            continue;
        first = i;
        end = i + 1;
        while (end < text.Lines.size() && ClassifyProfileLine(text.Lines[end]) != TProfileLineKind::Section) ++end;
        return true;
    }
    return false;
}

// The first entry line of the key in the section range; -1 when none.
qsizetype FindProfileKey(const TProfileText& text, qsizetype first, qsizetype end, const QByteArray& key) {
    QByteArray name;
    for (qsizetype i = first + 1; i < end; ++i)
        if (ClassifyProfileLine(text.Lines[i], &name) == TProfileLineKind::Entry && SameProfileName(name, key)) return i;
    return -1;
}

// The profile read in the shape of GetPrivateProfileStringA: with a section and a key, the value
// (or the default without its trailing blanks), cut to size - 1 characters, and its length; with
// a null key the section's key names, with a null section the section names, each followed by a
// zero byte, then one more zero byte, and the length without that last byte; a list that does not
// fit is cut, ends in two zero bytes, and the result is size - 2.
int GetProfileString(const QByteArray* section, const QByteArray* key, const QByteArray& def, int size,
                     const QString& fileName, QByteArray& out) {
    out.clear();
    if (size <= 0) return 0;
    std::lock_guard<std::mutex> lock(ProfileMutex());
    TProfileText text;
    if (!ReadProfile(fileName, text)) text = {};
    if (section && key) {
        QByteArray value = def;
        while (!value.isEmpty() && value.back() == ' ') value.chop(1);
        qsizetype first, end;
        if (FindProfileSection(text, *section, first, end)) {
            const qsizetype line = FindProfileKey(text, first, end, *key);
            if (line >= 0) ClassifyProfileLine(text.Lines[line], nullptr, &value);
        }
        out = value.left(size - 1);
        return int(out.size());
    }
    QByteArray list;
    QByteArray name;
    if (!section) {
        for (const QByteArray& line : text.Lines)
            if (ClassifyProfileLine(line, &name) == TProfileLineKind::Section) list += name + '\0';
    } else {
        qsizetype first, end;
        if (FindProfileSection(text, *section, first, end))
            for (qsizetype i = first + 1; i < end; ++i)
                if (ClassifyProfileLine(text.Lines[i], &name) == TProfileLineKind::Entry) list += name + '\0';
    }
    if (list.size() + 1 > size) {
        if (size < 2) return 0;
        out = list.left(size - 2) + QByteArray(2, '\0');
        return size - 2;
    }
    out = list + '\0';
    return int(list.size());
}

// The profile changed in the shape of WritePrivateProfileStringA: a null key erases the section, a
// null value deletes the key, otherwise the key's first line is replaced by key "=" value or the
// line is added at the end of the section (a new section goes to the end of the file). With a null
// section nothing is written (the file is already on disk). False with the OS error on failure.
bool WriteProfileString(const QByteArray* section, const QByteArray* key, const QByteArray* value,
                        const QString& fileName) {
    if (!section) {
        if (!key && !value) return true;
        SetLastOSError(oserr::InvalidParameter);
        return false;
    }
    std::lock_guard<std::mutex> lock(ProfileMutex());
    TProfileFileLock fileLock;
    if (!fileLock.Acquire(fileName)) return false;
    TProfileText text;
    if (!ReadProfile(fileName, text)) return false;
    qsizetype first = 0, end = 0;
    const bool found = FindProfileSection(text, *section, first, end);
    if (!key) {
        if (!found) return true;
        text.Lines.remove(first, end - first);
        text.Breaks.remove(first, end - first);
    } else if (!value) {
        const qsizetype line = found ? FindProfileKey(text, first, end, *key) : -1;
        if (line < 0) return true;
        text.Lines.remove(line);
        text.Breaks.remove(line);
    } else {
        const QByteArray entry = *key + '=' + *value;
        const qsizetype line = found ? FindProfileKey(text, first, end, *key) : -1;
        if (line >= 0) {
            if (text.Lines[line] == entry) return true;
            text.Lines[line] = entry;
        } else {
            qsizetype at = text.Lines.size();
            if (found) {
                at = end;
                while (at > first + 1 && ClassifyProfileLine(text.Lines[at - 1]) == TProfileLineKind::Blank) --at;
            } else {
                text.Lines.append('[' + *section + ']');
                text.Breaks.append(kCRLF);
                at = text.Lines.size();
            }
            if (at > 0 && text.Breaks[at - 1].isEmpty()) text.Breaks[at - 1] = kCRLF;
            text.Lines.insert(at, entry);
            text.Breaks.insert(at, kCRLF);
        }
    }
    return WriteProfile(fileName, text) == 0;
}

// The zero-separated names of a profile list, in order.
void AddZeroSeparated(const QByteArray& buffer, int count, TAnsiStrings& strings) {
    qsizetype start = 0;
    while (start < count) {
        qsizetype end = buffer.indexOf('\0', start);
        if (end < 0 || end > count) end = count;
        strings.Add(buffer.mid(start, end - start));
        start = end + 1;
    }
}

// The buffer sizes that the name lists of TZQIniFile have grown to, one per operation.
std::atomic<int> SectionsBufferSize{163840};
std::atomic<int> SectionBufferSize{163840};
std::atomic<int> WideSectionBufferSize{163840};

// Asks for a name list with the buffer size reached so far and grows it tenfold while the list
// does not fit.
int ReadProfileList(std::atomic<int>& bufferSize, const QByteArray* section, const QString& fileName,
                    QByteArray& buffer) {
    for (;;) {
        const int size = bufferSize.load();
        const int count = GetProfileString(section, nullptr, QByteArray(), size, fileName, buffer);
        if (count < size - 2) return count;
        int expected = size;
        bufferSize.compare_exchange_strong(expected, size * 10);
    }
}

}  // namespace

// ---- TZQStringHash

TZQStringHash::TZQStringHash(int Size) : Buckets(size_t(Size > 0 ? Size : 1), nullptr) {}

TZQStringHash::~TZQStringHash() { Clear(); }

uint32_t TZQStringHash::HashOf(const QByteArray& Key) const {
    uint32_t h = 0;
    for (const char c : Key) h = ((h << 2) | (h >> 30)) ^ uint8_t(c);
    return h;
}

TZQStringHash::TZQHashItem** TZQStringHash::Find(const QByteArray& Key) const {
    TZQHashItem** p = &Buckets[HashOf(Key) % uint32_t(Buckets.size())];
    while (*p && (*p)->Key != Key) p = &(*p)->Next;
    return p;
}

void TZQStringHash::Add(const QByteArray& Key, int Value) {
    TZQHashItem*& head = Buckets[HashOf(Key) % uint32_t(Buckets.size())];
    head = new TZQHashItem{head, Key, Value};
}

void TZQStringHash::Clear() {
    for (TZQHashItem*& head : Buckets) {
        while (head) {
            TZQHashItem* next = head->Next;
            delete head;
            head = next;
        }
    }
}

bool TZQStringHash::Modify(const QByteArray& Key, int Value) {
    TZQHashItem* item = *Find(Key);
    if (!item) return false;
    item->Value = Value;
    return true;
}

void TZQStringHash::Remove(const QByteArray& Key) {
    TZQHashItem** p = Find(Key);
    if (TZQHashItem* item = *p) {
        *p = item->Next;
        delete item;
    }
}

int TZQStringHash::ValueOf(const QByteArray& Key) const {
    const TZQHashItem* item = *Find(Key);
    return item ? item->Value : -1;
}

// ---- TZQHashedStringList

TZQHashedStringList::~TZQHashedStringList() = default;

QByteArray TZQHashedStringList::HashKey(const QByteArray& S) const { return CaseSensitive() ? S : AnsiUpperCase(S); }

void TZQHashedStringList::UpdateValueHash() const {
    if (FValueHashValid) return;
    if (FValueHash) FValueHash->Clear();
    else FValueHash = std::make_unique<TZQStringHash>(kHashBuckets);
    for (int i = 0; i < Count(); ++i) FValueHash->Add(HashKey(Strings(i)), i);
    FValueHashValid = true;
}

void TZQHashedStringList::UpdateNameHash() const {
    if (FNameHashValid) return;
    if (FNameHash) FNameHash->Clear();
    else FNameHash = std::make_unique<TZQStringHash>(kHashBuckets);
    const char separator = NameValueSeparator();
    for (int i = 0; i < Count(); ++i) {
        const QByteArray s = Strings(i);
        const qsizetype p = s.indexOf(separator);
        if (p >= 0) FNameHash->Add(HashKey(s.left(p)), i);
    }
    FNameHashValid = true;
}

int TZQHashedStringList::IndexOf(const QByteArray& S) const {
    UpdateValueHash();
    return FValueHash->ValueOf(HashKey(S));
}

int TZQHashedStringList::IndexOfName(const QByteArray& Name) const {
    UpdateNameHash();
    return FNameHash->ValueOf(HashKey(Name));
}

void TZQHashedStringList::Invalidate() {
    FValueHashValid = false;
    FNameHashValid = false;
}

void TZQHashedStringList::SignalChanged() {
    TAnsiStringList::SignalChanged();
    Invalidate();
}

// The inherited copy into an empty list signals nothing, yet the hashes must still go.
void TZQHashedStringList::AddStrings(const TAnsiStrings& Strings) {
    TAnsiStringList::AddStrings(Strings);
    Invalidate();
}

void TZQHashedStringList::SetCaseSensitive(bool Value) {
    TAnsiStringList::SetCaseSensitive(Value);
    Invalidate();
}

// ---- TZQCustomINIFile

TZQCustomINIFile::TZQCustomINIFile(const QString& FileName) : FFileName(FileName) { FFileName.replace(u'?', u'x'); }

TZQCustomINIFile::~TZQCustomINIFile() = default;

int32_t TZQCustomINIFile::ReadInteger(const QByteArray& Section, const QByteArray& Ident, int32_t Default) {
    QByteArray text = ReadString(Section, Ident, QByteArray());
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.replace(0, 2, "$");
    return StrToIntDefA(text, Default);
}

void TZQCustomINIFile::WriteInteger(const QByteArray& Section, const QByteArray& Ident, int32_t Value) {
    WriteString(Section, Ident, IntToStrA(Value));
}

bool TZQCustomINIFile::ReadBool(const QByteArray& Section, const QByteArray& Ident, bool Default) {
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TZQCustomINIFile::WriteBool(const QByteArray& Section, const QByteArray& Ident, bool Value) {
    WriteString(Section, Ident, Value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

int32_t TZQCustomINIFile::ReadBinaryStream(const QByteArray& Section, const QByteArray& Name, QIODevice& Value) {
    const QByteArray text = ReadString(Section, Name, QByteArray());
    if (text.isEmpty()) return 0;
    const qsizetype n = text.size() / 2;
    if (auto* memory = qobject_cast<QBuffer*>(&Value)) {
        // A memory stream grows by n bytes and receives them at its position, which stays.
        const qint64 pos = memory->pos();
        QByteArray& data = memory->buffer();
        const qsizetype oldSize = data.size();
        data.resize(oldSize + n);
        std::fill(data.begin() + oldSize, data.end(), '\0');
        HexToBin(text, data.data() + pos, n);
        memory->seek(pos);
        return int32_t(data.size() - pos);
    }
    QByteArray bytes(n, '\0');
    HexToBin(text, bytes.data(), n);
    Value.write(bytes);
    return int32_t(n);
}

TDateTime TZQCustomINIFile::ReadDate(const QByteArray& Section, const QByteArray& Name, TDateTime Default) {
    const QByteArray text = ReadString(Section, Name, QByteArray());
    TDateTime value = 0;
    return !text.isEmpty() && TryStrToDate(FromAnsi(text), value) ? value : Default;
}

TDateTime TZQCustomINIFile::ReadDateTime(const QByteArray& Section, const QByteArray& Name, TDateTime Default) {
    const QByteArray text = ReadString(Section, Name, QByteArray());
    TDateTime value = 0;
    return !text.isEmpty() && TryStrToDateTime(FromAnsi(text), value) ? value : Default;
}

double TZQCustomINIFile::ReadFloat(const QByteArray& Section, const QByteArray& Name, double Default) {
    const QByteArray text = ReadString(Section, Name, QByteArray());
    if (text.isEmpty()) return Default;
    try {
        return StrToFloatA(text);
    } catch (const EConvertError&) {
        return Default;
    }
}

TDateTime TZQCustomINIFile::ReadTime(const QByteArray& Section, const QByteArray& Name, TDateTime Default) {
    const QByteArray text = ReadString(Section, Name, QByteArray());
    TDateTime value = 0;
    return !text.isEmpty() && TryStrToTime(FromAnsi(text), value) ? value : Default;
}

void TZQCustomINIFile::WriteBinaryStream(const QByteArray& Section, const QByteArray& Name, QIODevice& Value) {
    WriteString(Section, Name, Value.readAll().toHex().toUpper());
}

void TZQCustomINIFile::WriteDate(const QByteArray& Section, const QByteArray& Name, TDateTime Value) {
    WriteString(Section, Name, ToAnsi(DateToStr(Value)));
}

void TZQCustomINIFile::WriteDateTime(const QByteArray& Section, const QByteArray& Name, TDateTime Value) {
    WriteString(Section, Name, ToAnsi(DateTimeToStr(Value)));
}

void TZQCustomINIFile::WriteFloat(const QByteArray& Section, const QByteArray& Name, double Value) {
    WriteString(Section, Name, ToAnsi(FloatToStr(Value)));
}

void TZQCustomINIFile::WriteTime(const QByteArray& Section, const QByteArray& Name, TDateTime Value) {
    WriteString(Section, Name, ToAnsi(TimeToStr(Value)));
}

void TZQCustomINIFile::ReadSections(const QByteArray& Section, TAnsiStrings& Strings) {
    ReadSections(Strings);
    const QByteArray prefix = UpperCaseA(Section);
    for (int i = Strings.Count() - 1; i >= 0; --i)
        if (UpperCaseA(Strings.Strings(i).left(Section.size())) != prefix) Strings.Delete(i);
}

bool TZQCustomINIFile::ValueExists(const QByteArray& Section, const QByteArray& Ident) {
    TAnsiStringList names;
    ReadSection(Section, names);
    return names.IndexOf(Ident) > -1;
}

int32_t TZQCustomINIFile::MaxStringLength() { return kMaxStringLength; }

bool TZQCustomINIFile::SectionExists(const QByteArray& Section) {
    TAnsiStringList names;
    ReadSection(Section, names);
    return names.Count() > 0;
}

// ---- TZQMemIniFile

TZQMemIniFile::TZQMemIniFile(const QString& FileName) : TZQCustomINIFile(FileName) {
    try {
        LoadValues();
    } catch (...) {
        Clear();
        throw;
    }
}

TZQMemIniFile::~TZQMemIniFile() { Clear(); }

TZQHashedStringList* TZQMemIniFile::SectionAt(int Index) const {
    return static_cast<TZQHashedStringList*>(FSections.Objects(Index));
}

TZQHashedStringList* TZQMemIniFile::AddSection(const QByteArray& Section) {
    auto* list = new TZQHashedStringList;
    list->SetCaseSensitive(FSections.CaseSensitive());
    FSections.AddObject(Section, list);
    return list;
}

bool TZQMemIniFile::CaseSensitive() const { return FSections.CaseSensitive(); }

void TZQMemIniFile::SetCaseSensitive(bool Value) {
    if (Value == FSections.CaseSensitive()) return;
    FSections.SetCaseSensitive(Value);
    for (int i = 0; i < FSections.Count(); ++i) SectionAt(i)->SetCaseSensitive(Value);
}

void TZQMemIniFile::Clear() {
    const bool any = FSections.Count() > 0;
    for (int i = 0; i < FSections.Count(); ++i) delete SectionAt(i);
    FSections.Clear();
    if (any) Changed = true;
}

QByteArray TZQMemIniFile::ReadString(const QByteArray& Section, const QByteArray& Ident, const QByteArray& Default) {
    const int s = FSections.IndexOf(Section);
    if (s < 0) return Default;
    const TZQHashedStringList* lines = SectionAt(s);
    const int i = lines->IndexOfName(Ident);
    if (i < 0) return Default;
    return lines->Strings(i).mid(Ident.size() + 1);
}

void TZQMemIniFile::WriteString(const QByteArray& Section, const QByteArray& Ident, const QByteArray& Value) {
    const int s = FSections.IndexOf(Section);
    TZQHashedStringList* lines = s >= 0 ? SectionAt(s) : AddSection(Section);
    const QByteArray line = Ident + '=' + Value;
    const int i = lines->IndexOfName(Ident);
    if (i < 0) {
        lines->Add(line);
        Changed = true;
    } else if (lines->Strings(i) != line) {
        lines->SetStrings(i, line);
        Changed = true;
    }
}

void TZQMemIniFile::ReadSection(const QByteArray& Section, TAnsiStrings& Strings) {
    const TListUpdate update(Strings);
    Strings.Clear();
    const int s = FSections.IndexOf(Section);
    if (s >= 0) {
        const TZQHashedStringList* lines = SectionAt(s);
        for (int i = 0; i < lines->Count(); ++i) Strings.Add(lines->NameAt(i));
    }
}

void TZQMemIniFile::ReadSection(const QByteArray& Section, QStringList& Strings) {
    Strings.clear();
    const int s = FSections.IndexOf(Section);
    if (s < 0) return;
    const TZQHashedStringList* lines = SectionAt(s);
    for (int i = 0; i < lines->Count(); ++i) Strings.append(FromAnsi(lines->NameAt(i)));
}

void TZQMemIniFile::ReadSections(TAnsiStrings& Strings) {
    const TListUpdate update(Strings);
    Strings.Clear();
    for (int i = 0; i < FSections.Count(); ++i) Strings.Add(FSections.Strings(i));
}

void TZQMemIniFile::ReadSectionValues(const QByteArray& Section, TAnsiStrings& Strings) {
    const TListUpdate update(Strings);
    Strings.Clear();
    const int s = FSections.IndexOf(Section);
    if (s >= 0) Strings.AddStrings(*SectionAt(s));
}

void TZQMemIniFile::EraseSection(const QByteArray& Section) {
    const int s = FSections.IndexOf(Section);
    if (s < 0) return;
    delete SectionAt(s);
    FSections.Delete(s);
    Changed = true;
}

void TZQMemIniFile::DeleteKey(const QByteArray& Section, const QByteArray& Ident) {
    const int s = FSections.IndexOf(Section);
    if (s < 0) return;
    TZQHashedStringList* lines = SectionAt(s);
    const int i = lines->IndexOfName(Ident);
    if (i < 0) return;
    lines->Delete(i);
    Changed = true;
}

void TZQMemIniFile::GetStrings(TAnsiStrings& List) {
    const TListUpdate update(List);
    for (int s = 0; s < FSections.Count(); ++s) {
        List.Add('[' + FSections.Strings(s) + ']');
        const TZQHashedStringList* lines = SectionAt(s);
        for (int i = 0; i < lines->Count(); ++i) List.Add(lines->Strings(i));
        List.Add(QByteArray());
    }
}

void TZQMemIniFile::SetStrings(const TAnsiStrings& List) {
    Clear();
    TZQHashedStringList* current = nullptr;
    for (int i = 0; i < List.Count(); ++i) {
        const QByteArray line = TrimA(List.Strings(i));
        if (line.isEmpty() || line.startsWith(';')) continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            current = AddSection(TrimA(line.mid(1, line.size() - 2)));
        } else if (current) {
            const qsizetype eq = line.indexOf('=');
            current->Add(eq >= 0 ? TrimA(line.left(eq)) + '=' + line.mid(eq + 1) : line);
        }
    }
    Changed = true;
}

void TZQMemIniFile::LoadValues() {
    if (Changed) {
        UpdateFile();
        return;
    }
    if (FFileName.isEmpty()) {
        Clear();
    } else {
        TAnsiStringList list;
        for (const char* suffix : {"", ".bak", ".bak2", ".bak3", ".bak4"}) {
            const QString name = FFileName + QLatin1StringView(suffix);
            if (LongFileExists(name)) {
                list.LoadFromFile(name);
                break;
            }
        }
        SetStrings(list);
    }
    Changed = false;
}

void TZQMemIniFile::Rename(const QString& FileName, bool Reload) {
    FFileName = FileName;
    if (Reload) LoadValues();
}

// The file F is replaced only by a complete, flushed file and never goes missing on the way:
//   1. the new text goes to a temporary "<random>.$$$" beside F (20 attempts 250 ms apart to
//      create it) and is
//      flushed; the old file's owner, group and mode are given to it (a new file stays 0600);
//   2. backups, when F exists: of F.bak and F.bak2 the larger F.bak2 is kept when F.bak is more
//      than 1000 bytes smaller (F.bak deleted), else F.bak becomes F.bak2; then F's content gets
//      the name F.bak (a hard link, or a copy) while F stays; when the backups could not make room,
//      F's content goes to F.bak4 instead;
//   3. the temporary file is renamed over F in one step (20 attempts 250 ms apart), and the folder
//      is flushed. After the last failed attempt the new text is kept as F.bak3 and the failure
//      raised; F is still the previous file.
void TZQMemIniFile::UpdateFile() {
    if (!Changed) return;
    CheckpointA(QByteArrayLiteral("UpdateFile: writing INI to disk"));
    TAnsiStringList lines;
    GetStrings(lines);
    QByteArray text;
    for (int i = 0; i < lines.Count(); ++i) text += lines.Strings(i) + kCRLF;

    const QString F = FFileName;
    const QString B1 = F + QStringLiteral(".bak");
    const QString B2 = F + QStringLiteral(".bak2");
    const QString B3 = F + QStringLiteral(".bak3");
    const QString B4 = F + QStringLiteral(".bak4");

    TSafeFileWriter writer;
    for (int attempt = 1;; ++attempt) {
        const int code = writer.Begin(F, SaveOptions());
        if (code == 0) break;
        // A folder this user may not write, or a read-only file system, does not change by waiting.
        if (attempt == kSaveAttempts || IsLastingFileError(code) || code == oserr::FileNotFound)
            throw EFCreateError(
                QStringLiteral("Cannot create file \"%1\". %2").arg(writer.TempName(), WindowsErrorText(code)));
        SettingsSleep(kSavePauseMs);
    }

    const bool exists = LongFileExists(F);
    if (int code = writer.Write(text); code != 0 || (code = writer.Commit()) != 0)
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(writer.TempName(), WindowsErrorText(code)));

    if (exists) {
        bool ok = true;
        const bool b1 = LongFileExists(B1);
        if (b1 && LongFileExists(B2)) {
            if (GetLongFileSize(B1) + 1000 < GetLongFileSize(B2)) ok = DeleteBackup(B1);
            else ok = DeleteBackup(B2) && LongRenameFile(B1, B2);
        } else if (b1) {
            ok = LongRenameFile(B1, B2);
        }
        if (!ok || !KeepCopyAs(F, B1)) {
            DeleteBackup(B4);
            KeepCopyAs(F, B4);
        }
    }

    for (int attempt = 1;; ++attempt) {
        const int code = writer.Replace();
        if (code == 0) break;
        if (attempt < kSaveAttempts) {
            SettingsSleep(kSavePauseMs);
            continue;
        }
        DeleteBackup(B3);
        if (LongRenameFile(writer.TempName(), B3)) writer.Release();
        else writer.Cancel();
        // The previous content comes back only where F went missing or empty by other hands.
        if (LongFileExists(B1) && (!LongFileExists(F) || GetLongFileSize(F) == 0)) {
            if (LongFileExists(F)) LongDeleteFile(F);
            LongRenameFile(B1, F);
        }
        SyncFolderOf(F);
        SetLastOSError(code);
        ThreadLastOSError = code;
        throw EZQIniFileException(QStringLiteral("Error %1 renaming %2 to INI file %3\r\n%4")
                                      .arg(QString::number(code), writer.TempName(), F, WindowsErrorText(code)));
    }
    Changed = false;
}

// ---- TZQIniFile

TZQIniFile::TZQIniFile(const QString& FileName) : TZQCustomINIFile(FileName) {}

TZQIniFile::~TZQIniFile() {
    try {
        UpdateFile();
    } catch (...) {
    }
}

QByteArray TZQIniFile::ReadString(const QByteArray& Section, const QByteArray& Ident, const QByteArray& Default) {
    QByteArray out;
    GetProfileString(&Section, &Ident, Default, kMaxStringLength + 1, FFileName, out);
    return out;
}

void TZQIniFile::WriteString(const QByteArray& Section, const QByteArray& Ident, const QByteArray& Value) {
    if (WriteProfileString(&Section, &Ident, &Value, FFileName)) return;
    const int code = GetLastOSError();
    throw EZQIniFileException(QStringLiteral("Error %1 writing to INI file %2\r\n%3")
                                  .arg(QString::number(code), FFileName, WindowsErrorText(code)));
}

void TZQIniFile::ReadSection(const QByteArray& Section, TAnsiStrings& Strings) {
    QByteArray buffer;
    const int count = ReadProfileList(SectionBufferSize, &Section, FFileName, buffer);
    const TListUpdate update(Strings);
    Strings.Clear();
    AddZeroSeparated(buffer, count, Strings);
}

void TZQIniFile::ReadSection(const QByteArray& Section, QStringList& Strings) {
    QByteArray buffer;
    const int count = ReadProfileList(WideSectionBufferSize, &Section, FFileName, buffer);
    TAnsiStringList names;
    AddZeroSeparated(buffer, count, names);
    Strings.clear();
    for (int i = 0; i < names.Count(); ++i) Strings.append(FromAnsi(names.Strings(i)));
}

void TZQIniFile::ReadSections(TAnsiStrings& Strings) {
    QByteArray buffer;
    const int count = ReadProfileList(SectionsBufferSize, nullptr, FFileName, buffer);
    const TListUpdate update(Strings);
    Strings.Clear();
    AddZeroSeparated(buffer, count, Strings);
}

void TZQIniFile::ReadSectionValues(const QByteArray& Section, TAnsiStrings& Strings) {
    TAnsiStringList names;
    ReadSection(Section, names);
    const TListUpdate update(Strings);
    Strings.Clear();
    for (int i = 0; i < names.Count(); ++i)
        Strings.Add(names.Strings(i) + '=' + ReadString(Section, names.Strings(i), QByteArray()));
}

void TZQIniFile::EraseSection(const QByteArray& Section) {
    if (!WriteProfileString(&Section, nullptr, nullptr, FFileName))
        throw EZQIniFileException(QStringLiteral("Unable to write to ") + FFileName);
}

void TZQIniFile::DeleteKey(const QByteArray& Section, const QByteArray& Ident) {
    WriteProfileString(&Section, &Ident, nullptr, FFileName);
}

void TZQIniFile::UpdateFile() { WriteProfileString(nullptr, nullptr, nullptr, FFileName); }
