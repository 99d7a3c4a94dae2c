/*
 * Keeps registry trees in text files and serves them through functions shaped like the Windows
 * registry calls. A Reg function turns its handle into a store, a path of key names and granted
 * rights, then calls the store, which finds the key afresh by name. Reads take the store's mutex
 * and reload the file if it changed; changes also take a lock file, reload, alter the tree in
 * memory and write it back whole before they return. The handle table and the list of stores share
 * one global mutex, which is separate from each store's own.
 */
#include "platform/registry_store.h"

#include "platform/code_pages.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"
#include "platform/file_names.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr char kFileName[] = "registry.ini";

// Gives the form in which names are compared. Upper-casing goes one UTF-16 unit at a time, so the
// length stays the same. Sorting and lookup in the tree both rest on this form, so a change here
// would break the order of SubKeys.
QString FoldName(const QByteArray& name) {
    QString s = FromAnsi(name);
    for (QChar& c : s) c = c.toUpper();
    return s;
}

// Cuts at the first NUL, as a C caller would see the string; text without one is returned whole.
QByteArray CString(const QByteArray& s) {
    const qsizetype zero = s.indexOf('\0');
    return zero < 0 ? s : s.left(zero);
}

// Counts 100-nanosecond steps since 1601: the constant is the milliseconds from 1601 to 1970, and
// 10000 steps make one millisecond. Unix time 0 thus becomes 116444736000000000.
TFileTime NowFileTime() {
    return (QDateTime::currentMSecsSinceEpoch() + 11644473600000LL) * 10000;
}

// Must run before anything else can change errno, so callers take the code first and close
// descriptors afterwards.
int ErrnoCode() { return WindowsErrorFromErrno(errno); }

// ---- File format. A section "[A\B]" names a key below the file's root ("[]" is the root itself);
// in it, "!written=", "!rights=" and "!hive=" lines carry the key's last-write time, granted rights
// and mounted hive file, "@=" the default value and "\"Name\"=" the named ones. A value is a type
// tag and its data: sz:, expand_sz:, multi_sz: with the bytes as they are, dword: and qword: in
// hex, hex: for binary and hex(N): for any other type or size. Bytes the line structure needs
// are written as %XX.

enum class EscapeFor { Data, Name, Segment };

// Control bytes must go in all three forms, because Parse cuts the text at line feeds and drops a
// closing carriage return. The percent sign goes too, or Unescape would take plain text for an
// escape: "50%" becomes "50%25". Bytes from 0x80 up are kept as they are.
QByteArray Escape(const QByteArray& s, EscapeFor what) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        bool esc = b < 0x20 || b == 0x7F || b == '%';
        // Names stand between quotes or brackets and before an equals sign, so these four bytes
        // are hidden as well: the name a=b is written a%3Db.
        if (what != EscapeFor::Data) esc = esc || b == '"' || b == '=' || b == '[' || b == ']';
        // A backslash parts the key names in a section line, so one inside a key name has to be
        // hidden.
        if (what == EscapeFor::Segment) esc = esc || b == '\\';
        if (esc) {
            out.append('%');
            out.append(hex[b >> 4]);
            out.append(hex[b & 15]);
        } else {
            out.append(ch);
        }
    }
    return out;
}

// Returns one piece more than there are separators, so an empty text gives a single empty piece.
// The pieces point into s and are good only as long as its bytes live.
std::vector<QByteArrayView> SplitView(QByteArrayView s, char sep) {
    std::vector<QByteArrayView> parts;
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = s.indexOf(sep, start);
        if (at < 0) break;
        parts.push_back(s.sliced(start, at - start));
        start = at + 1;
    }
    parts.push_back(s.sliced(start));
    return parts;
}

// Takes both letter cases, since Escape writes upper-case digits and HexBytes lower-case ones.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes Escape. The output is cleared first, so it must not be the buffer that s looks into;
// after a failure it holds the part decoded so far.
bool Unescape(QByteArrayView s, QByteArray& out) {
    out.clear();
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.append(s[i]);
            continue;
        }
        // Two digits must follow the percent sign: "%41" has its last digit at i + 2 = 2, below
        // the size 3, and gives "A", while "%4" is refused.
        if (i + 2 >= s.size()) return false;
        const int hi = HexDigit(s[i + 1]);
        const int lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out.append(char(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// The digit limit is what keeps the value from overflowing: callers pass at most 16 digits, which
// just fill 64 bits. Fewer digits are accepted, an empty text is not.
bool ParseHexNumber(QByteArrayView s, int maxDigits, uint64_t& value) {
    if (s.isEmpty() || s.size() > maxDigits) return false;
    value = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        value = value * 16 + uint64_t(d);
    }
    return true;
}

QByteArray HexBytes(const QByteArray& data) {
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    // Two digits and a comma for each byte; the last byte has no comma, so this is one more than
    // needed.
    out.reserve(data.size() * 3);
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (i > 0) out.append(',');
        const auto b = static_cast<unsigned char>(data[i]);
        out.append(hex[b >> 4]);
        out.append(hex[b & 15]);
    }
    return out;
}

bool ParseHexBytes(QByteArrayView s, QByteArray& out) {
    out.clear();
    // Needed because SplitView would give one empty piece, which the size check below refuses.
    // Empty binary data is valid and is written as nothing after the colon.
    if (s.isEmpty()) return true;
    for (QByteArrayView part : SplitView(s, ',')) {
        uint64_t v = 0;
        if (part.size() != 2 || !ParseHexNumber(part, 2, v)) return false;
        out.append(char(v));
    }
    return true;
}

// Chooses the most readable form that still brings back the exact type and bytes through
// ParseValue. The short number forms are used only when the data has the exact size of the number.
QByteArray FormatValue(uint32_t type, const QByteArray& data) {
    switch (type) {
        case REG_SZ: return "sz:" + Escape(data, EscapeFor::Data);
        case REG_EXPAND_SZ: return "expand_sz:" + Escape(data, EscapeFor::Data);
        case REG_MULTI_SZ: return "multi_sz:" + Escape(data, EscapeFor::Data);
        case REG_DWORD:
            // Data of another size leaves the switch and is written as raw bytes with its type
            // number. A REG_DWORD (type 4) holding the two bytes 01 00 becomes "hex(4):01,00", so
            // nothing is padded or lost.
            if (data.size() == 4) {
                uint32_t v;
                // The bytes are copied in the machine's own order, and ParseValue copies them back
                // the same way. On a little-endian machine 01 00 00 00 is written as
                // "dword:00000001".
                std::memcpy(&v, data.constData(), 4);
                char buf[16];
                std::snprintf(buf, sizeof buf, "%08x", v);
                return QByteArray("dword:") + buf;
            }
            break;
        case REG_QWORD:
            if (data.size() == 8) {
                uint64_t v;
                std::memcpy(&v, data.constData(), 8);
                char buf[24];
                std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
                return QByteArray("qword:") + buf;
            }
            break;
        case REG_BINARY: return "hex:" + HexBytes(data);
        default: break;
    }
    // Reached for types without a tag of their own and for numbers of an unexpected size.
    char tag[24];
    std::snprintf(tag, sizeof tag, "hex(%x):", type);
    return QByteArray(tag) + HexBytes(data);
}

// Reverses FormatValue. On failure type and data may already be changed, so callers must drop
// them.
bool ParseValue(QByteArrayView text, uint32_t& type, QByteArray& data) {
    // The first colon ends the tag and later ones belong to the data: "sz:C:/x" has the tag "sz"
    // and the text "C:/x".
    const qsizetype colon = text.indexOf(':');
    if (colon < 0) return false;
    const QByteArrayView tag = text.first(colon);
    const QByteArrayView rest = text.sliced(colon + 1);
    uint64_t v = 0;
    if (tag == "sz" || tag == "expand_sz" || tag == "multi_sz") {
        type = tag == "sz" ? REG_SZ : tag == "expand_sz" ? REG_EXPAND_SZ : REG_MULTI_SZ;
        return Unescape(rest, data);
    }
    if (tag == "dword") {
        if (!ParseHexNumber(rest, 8, v)) return false;
        // Eight hex digits are at most 32 bits, so the cast loses nothing.
        const auto d = static_cast<uint32_t>(v);
        type = REG_DWORD;
        data = QByteArray(reinterpret_cast<const char*>(&d), 4);
        return true;
    }
    if (tag == "qword") {
        if (!ParseHexNumber(rest, 16, v)) return false;
        type = REG_QWORD;
        data = QByteArray(reinterpret_cast<const char*>(&v), 8);
        return true;
    }
    if (tag == "hex") {
        type = REG_BINARY;
        return ParseHexBytes(rest, data);
    }
    if (tag.startsWith("hex(") && tag.endsWith(")")) {
        // Takes what stands between the parentheses: "hex(4)" is 6 characters long, so one
        // character is taken from position 4. For "hex()" that is an empty text, which
        // ParseHexNumber refuses.
        if (!ParseHexNumber(tag.sliced(4, tag.size() - 5), 8, v)) return false;
        type = static_cast<uint32_t>(v);
        return ParseHexBytes(rest, data);
    }
    return false;
}

// ---- Files.

using TFileStamp = TRegistryStore::TFileStampData;

// Device and inode tell which file it is, size and modification time in nanoseconds whether its
// content changed. Refresh compares all four.
TFileStamp StampOf(const struct stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". The results "/"
// and "." are their own folders, and the callers that climb upwards use this to know when to stop.
QByteArray FolderOf(const QByteArray& native) {
    const qsizetype slash = native.lastIndexOf('/');
    if (slash < 0) return ".";
    if (slash == 0) return "/";
    return native.left(slash);
}

// Creates the folder and its missing parents (mode 0700); a code on failure.
int MakeFolders(const QByteArray& folder) {
    struct stat st;
    // Something that exists but is no folder ends the climb here, with a path error.
    if (::stat(folder.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : oserr::PathNotFound;
    if (errno != ENOENT) return ErrnoCode();
    const QByteArray parent = FolderOf(folder);
    // Parents are made first, from the top down. A folder that is its own parent stops the
    // recursion.
    if (parent != folder) {
        const int code = MakeFolders(parent);
        if (code != 0) return code;
    }
    // Another process may have made the folder since the stat above, so finding it there now is no
    // failure.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return ErrnoCode();
    return 0;
}

// Reads a whole file; the descriptor stays open in *keepFd when asked for, else it is closed.
int ReadWholeFile(const QByteArray& native, QByteArray& content, int* keepFd, TFileStamp* stamp) {
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ErrnoCode();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int code = ErrnoCode();
        ::close(fd);
        return code;
    }
    // Opening a folder for reading succeeds on Linux and only read would fail, so folders are
    // turned away here with a code of their own.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return oserr::AccessDenied;
    }
    content.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // A signal broke off the read before any bytes came; it is simply tried again.
            if (errno == EINTR) continue;
            const int code = ErrnoCode();
            ::close(fd);
            return code;
        }
        content.append(buf, n);
    }
    // The status was taken before the reading began. If the file is altered meanwhile, the stamp
    // is already out of date and the next Refresh sees the difference.
    if (stamp) *stamp = StampOf(st);
    // The caller owns the descriptor from here on. On the failure paths above it is closed and
    // *keepFd stays untouched.
    if (keepFd) *keepFd = fd;
    else ::close(fd);
    return 0;
}

// The registry's files go through the one safe replace (a new file is 0600, as values may hold
// scrambled passwords; a replaced one keeps its owner and mode), into a folder made first. With
// mustBeNew an existing target is never replaced (183). A failure leaves the target as it was.
int WriteFileReplacing(const QByteArray& native, const QByteArray& content, bool mustBeNew) {
    // The folder has to exist before the write, as the new file goes into it.
    if (const int code = MakeFolders(FolderOf(native)); code != 0) return code;
    TSafeWriteOptions options;
    options.NoReplace = mustBeNew;
    return SafeWriteFile(fsname::Decode(native), content, options);
}

// Turns a file name into the bytes the system calls take; fsname::Decode is the way back.
QByteArray NativeName(const QString& fileName) { return fsname::Encode(fileName); }

}  // namespace

// ---- The tree.

struct TRegistryStore::TKey {
    // One value of a key. An empty Name marks the default value, which the file shows as "@".
    struct TValue {
        QByteArray Name;
        // Has to match FoldName(Name); lookups compare this and not Name.
        QString Fold;
        uint32_t Type = REG_NONE;
        QByteArray Data;
    };

    // The name as first given, in its own spelling; it is what listings return and the file
    // stores.
    QByteArray Name;
    QString Fold;
    std::vector<TValue> Values;               // in creation order
    // The order by Fold must hold at all times, because Child and AddChild search by halving. Each
    // key sits in its own allocation, so a TKey pointer stays good when the vector grows.
    std::vector<std::unique_ptr<TKey>> SubKeys;  // by Fold
    // Full access is the default and is left out of the file, so a key without a "!rights=" line
    // gets it.
    uint32_t Rights = KEY_ALL_ACCESS;
    // 0 means no time is known, and then no "!written=" line is written.
    TFileTime Written = 0;
    QString HiveFile;  // absolute path of a mounted hive's file

    // Expects a name already put through FoldName; a raw name would miss. Returns null when there
    // is no such key.
    TKey* Child(const QString& fold) const {
        auto it = std::lower_bound(SubKeys.begin(), SubKeys.end(), fold,
                                   [](const std::unique_ptr<TKey>& k, const QString& f) { return k->Fold < f; });
        return it != SubKeys.end() && (*it)->Fold == fold ? it->get() : nullptr;
    }
    // Puts the key at its place in the order. It does not look for an existing key of that name,
    // so callers ask Child first; a second key with the same Fold would be hidden behind the
    // first.
    TKey* AddChild(const QByteArray& name) {
        auto key = std::make_unique<TKey>();
        key->Name = name;
        key->Fold = FoldName(name);
        auto it = std::lower_bound(SubKeys.begin(), SubKeys.end(), key->Fold,
                                   [](const std::unique_ptr<TKey>& k, const QString& f) { return k->Fold < f; });
        return SubKeys.insert(it, std::move(key))->get();
    }
    // The child must be one of this key's own, since erasing at end() is undefined. Its whole
    // subtree goes with it and the pointer passed in is dead afterwards.
    void RemoveChild(const TKey* child) {
        SubKeys.erase(std::find_if(SubKeys.begin(), SubKeys.end(),
                                   [child](const std::unique_ptr<TKey>& k) { return k.get() == child; }));
    }
    // Searches one by one, because Values keeps creation order. The pointer is lost as soon as a
    // value is added or removed.
    TValue* Value(const QString& fold) {
        for (TValue& v : Values)
            if (v.Fold == fold) return &v;
        return nullptr;
    }
};

namespace {

using TKey = TRegistryStore::TKey;

// An empty path gives the starting key itself. A null start or a missing step gives null, so
// callers need only one check.
TKey* Descend(TKey* from, const QByteArrayList& path) {
    for (const QByteArray& seg : path) {
        if (!from) return nullptr;
        from = from->Child(FoldName(seg));
    }
    return from;
}

// RootFile: hive keys are written as their mark only (their contents go to their own file).
void WriteKey(QByteArray& out, const TKey& key, const QByteArray& path, bool rootFile) {
    // The path comes in already escaped. Each key gets a section of its own, even without values,
    // so empty keys survive saving and loading.
    out += '[' + path + "]\n";
    if (key.Written != 0) out += "!written=" + QByteArray::number(key.Written) + '\n';
    // Only rights that differ from the default are worth a line.
    if (key.Rights != KEY_ALL_ACCESS) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", key.Rights);
        out += QByteArray("!rights=") + buf + '\n';
    }
    // In the main file a hive ends here, after its time, rights and mark. Its own file is written
    // with rootFile false and so gets the values and subkeys.
    if (rootFile && !key.HiveFile.isEmpty()) {
        out += "!hive=" + Escape(NativeName(key.HiveFile), EscapeFor::Data) + '\n';
        return;
    }
    for (const TKey::TValue& v : key.Values) {
        out += v.Name.isEmpty() ? QByteArray("@") : '"' + Escape(v.Name, EscapeFor::Name) + '"';
        out += '=' + FormatValue(v.Type, v.Data) + '\n';
    }
    for (const auto& sub : key.SubKeys) {
        const QByteArray name = Escape(sub->Name, EscapeFor::Segment);
        // Below key A the child B is written as "A\B", while a child of the top has no backslash
        // in front. Escaping each name by itself keeps a backslash inside a name apart from the
        // separators.
        WriteKey(out, *sub, path.isEmpty() ? name : path + '\\' + name, rootFile);
    }
}

// The given key becomes the "[]" section, so its own name is not stored. A saved branch can
// therefore be loaded under any other key.
QByteArray Serialize(const TKey& top, bool rootFile) {
    QByteArray out;
    WriteKey(out, top, QByteArray(), rootFile);
    return out;
}

// False for text that is not a registry file. Hive marks are kept only when allowed.
bool Parse(const QByteArray& text, TKey& top, bool allowHives) {
    // Stays null until the first section line; a value or mark before that makes the text invalid.
    // When parsing fails, top may be partly filled, so callers parse into a tree they can throw
    // away.
    TKey* current = nullptr;
    qsizetype depth = 0;
    QByteArray name, data;
    for (QByteArrayView line : SplitView(text, '\n')) {
        // Files with CR LF line ends are read as well. A carriage return that belongs to a value
        // is stored as %0D and is not affected.
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            if (!line.endsWith(']')) return false;
            const QByteArrayView inner = line.sliced(1, line.size() - 2);
            // Each section path starts again at the top, whatever section came before; "[]" stays
            // there.
            current = &top;
            depth = 0;
            if (!inner.isEmpty()) {
                for (QByteArrayView seg : SplitView(inner, '\\')) {
                    ++depth;
                    if (seg.isEmpty() || !Unescape(seg, name)) return false;
                    // Missing parents are created on the way, so "[A\B]" works without an "[A]"
                    // section. A section that comes twice, even in other letter case, adds to the
                    // same key.
                    TKey* child = current->Child(FoldName(name));
                    current = child ? child : current->AddChild(name);
                }
            }
            continue;
        }
        if (!current) return false;
        // Marks with an unknown name are skipped without error, and so is a hive mark when hives
        // are not allowed.
        if (line.front() == '!') {
            const qsizetype eq = line.indexOf('=');
            if (eq < 0) return false;
            // For "!rights=..." the equals sign is at 7, so the 6 characters from position 1 are
            // the key "rights".
            const QByteArrayView key = line.sliced(1, eq - 1), val = line.sliced(eq + 1);
            uint64_t v = 0;
            if (key == "written") {
                bool ok = false;
                current->Written = val.toLongLong(&ok);
                if (!ok) return false;
            } else if (key == "rights") {
                if (!ParseHexNumber(val, 8, v)) return false;
                current->Rights = uint32_t(v);
            } else if (key == "hive" && allowHives) {
                // Hives hang directly below the root; a mark elsewhere would hide the key's contents.
                if (depth != 1 || !Unescape(val, data) || data.isEmpty()) return false;
                current->HiveFile = fsname::Decode(data);
            }
            continue;
        }
        qsizetype valueStart;
        if (line.front() == '@') {
            if (line.size() < 2 || line[1] != '=') return false;
            name.clear();
            valueStart = 2;
        } else if (line.front() == '"') {
            // The next quote is sure to end the name, because Escape writes a quote inside a name
            // as %22.
            const qsizetype close = line.indexOf('"', 1);
            if (close < 0 || close + 1 >= line.size() || line[close + 1] != '=') return false;
            // An empty name in quotes is refused, as the default value has its own form "@".
            if (!Unescape(line.sliced(1, close - 1), name) || name.isEmpty()) return false;
            // Skips the closing quote and the equals sign: in "A"=sz:x the name closes at 2 and
            // the value starts at 4.
            valueStart = close + 2;
        } else {
            return false;
        }
        uint32_t type = REG_NONE;
        if (!ParseValue(line.sliced(valueStart), type, data)) return false;
        const QString fold = FoldName(name);
        // When a name comes twice the later value wins, but the first spelling and position stay.
        if (TKey::TValue* v = current->Value(fold)) {
            v->Type = type;
            v->Data = data;
        } else {
            current->Values.push_back({name, fold, type, data});
        }
    }
    return true;
}

// Reads and parses a key file: 2 and the like when it cannot be read, 1009 when it is no key file.
int ReadKeyFile(const QString& fileName, TKey& top) {
    QByteArray text;
    const int code = ReadWholeFile(NativeName(fileName), text, nullptr, nullptr);
    if (code != 0) return code;
    // Hive marks are not allowed here, so loading a key file cannot mount further files.
    return Parse(text, top, false) ? 0 : regerr::BadDb;
}

// Name, Fold and HiveFile stay as they are, so the target keeps its place in the parent's order
// and a mounted hive stays mounted to its file. The write time becomes the present one and is not
// taken from the source.
void ReplaceContent(TKey& target, TKey&& source) {
    target.Values = std::move(source.Values);
    target.SubKeys = std::move(source.SubKeys);
    target.Rights = source.Rights;
    target.Written = NowFileTime();
}

// Gives either all the rights asked for or none: one missing right refuses the request and leaves
// *granted alone.
int CheckAccess(uint32_t desired, uint32_t rights, uint32_t* granted) {
    // The WOW64 bits and MAXIMUM_ALLOWED are requests and not rights, so they must not count as
    // missing.
    const uint32_t want = desired & ~(KEY_WOW64_RES | MAXIMUM_ALLOWED);
    if (want & ~rights) return oserr::AccessDenied;
    // With MAXIMUM_ALLOWED the caller gets all the key's rights: on a key limited to KEY_READ it
    // receives KEY_READ, while asking for KEY_SET_VALUE there fails above.
    if (granted) *granted = (desired & MAXIMUM_ALLOWED) ? rights : want;
    return 0;
}

// Asks whether a save could work, without trying one. An existing file needs a writable folder
// too, since the lock file lies there and the file is replaced by a new one.
bool PathWritable(const QByteArray& native) {
    if (::access(native.constData(), F_OK) == 0) {
        if (::access(native.constData(), W_OK) != 0) return false;
        return ::access(FolderOf(native).constData(), W_OK) == 0;
    }
    QByteArray folder = FolderOf(native);
    for (;;) {
        // For a missing file the nearest existing folder decides, because MakeFolders would create
        // the rest inside it. With "/a/b/registry.ini" and only "/a" present, "/a" is tested.
        if (::access(folder.constData(), F_OK) == 0) return ::access(folder.constData(), W_OK) == 0;
        const QByteArray parent = FolderOf(folder);
        if (parent == folder) return false;
        folder = parent;
    }
}

}  // namespace

// ---- The store.

class TRegistryStore::TFileLock {
public:
    // Takes over a descriptor that is already locked, and gives up both lock and descriptor when
    // destroyed.
    explicit TFileLock(int fd) : fd_(fd) {}
    ~TFileLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    // Waits until other holders are done. The lock excludes other processes and also other stores
    // on the same file in this one, as each call opens the lock file anew.
    static int Acquire(const QString& fileName, std::unique_ptr<TFileLock>& lock) {
        const QByteArray native = NativeName(fileName);
        const int code = MakeFolders(FolderOf(native));
        if (code != 0) return code;
        // A file beside the registry file is locked, because saving replaces the registry file and
        // a lock on it would stay with the old inode. The lock file is left in place afterwards.
        const int fd = ::open((native + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return ErrnoCode();
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int err = ErrnoCode();
                ::close(fd);
                return err;
            }
        }
        lock = std::make_unique<TFileLock>(fd);
        return 0;
    }

private:
    int fd_;
};

// Reads nothing yet; the first call that needs the tree loads it through Refresh.
TRegistryStore::TRegistryStore(const QString& fileName) : FFileName(fileName), FRoot(std::make_unique<TKey>()) {}

TRegistryStore::~TRegistryStore() {
    if (FHeldFd >= 0) ::close(FHeldFd);
}

// Asked of the file system at each call, so a change of permissions counts at once.
bool TRegistryStore::Writable() const { return PathWritable(NativeName(FFileName)); }

// Where the file cannot be written, keys offer no more than their reading rights, whatever is
// stored for them.
uint32_t TRegistryStore::EffectiveRights(const TKey* key, bool writable) const {
    return writable ? key->Rights : key->Rights & KEY_READ;
}

// The pointer is good only while FMutex is held: a later Refresh may put a new tree in place of
// this one.
TKey* TRegistryStore::Find(const QByteArrayList& path) const { return Descend(FRoot.get(), path); }

// Brings the tree up to date with the file; the caller holds FMutex. Only the main file is
// compared with its stamp. A change to a hive shows as well, because Save writes the main file
// after the hives.
int TRegistryStore::Refresh() {
    const QByteArray native = NativeName(FFileName);
    // A file replaced or deleted between the look and the read is looked at again.
    for (int attempt = 0;; ++attempt) {
        struct stat st;
        if (::stat(native.constData(), &st) != 0) {
            // A missing file, or a missing folder on the way to it, is an empty registry and not
            // an error.
            if (errno != ENOENT && errno != ENOTDIR) return ErrnoCode();
            // The empty tree is already in place from an earlier look.
            if (FLoaded && !FFileExisted) return 0;
            FRoot = std::make_unique<TKey>();
            HoldFile(-1, TFileStampData());
            FLoaded = true;
            FFileExisted = false;
            return 0;
        }
        if (FLoaded && FFileExisted && FHeldFd >= 0) {
            // The held descriptor keeps the loaded file's inode alive, so a replaced file can never
            // come back under the same inode number; a link count of 0 means it was replaced.
            struct stat held;
            const TFileStamp now = StampOf(st);
            if (::fstat(FHeldFd, &held) == 0 && held.st_nlink > 0 && now.dev == FStamp.dev &&
                now.ino == FStamp.ino && now.size == FStamp.size && now.mtimeNs == FStamp.mtimeNs)
                return 0;
        }
        QByteArray text;
        int fd = -1;
        TFileStamp stamp;
        int code = ReadWholeFile(native, text, &fd, &stamp);
        // The file vanished after the stat. The next round either finds its successor or treats it
        // as missing; after ten repeats the error is returned.
        if (code == oserr::FileNotFound && attempt < 10) continue;
        if (code != 0) return code;
        // The new tree is built aside, so FRoot is replaced only when the main file and its hives
        // were all read.
        auto root = std::make_unique<TKey>();
        if (!Parse(text, *root, true)) code = regerr::RegistryCorrupt;
        for (auto& sub : root->SubKeys) {
            if (code != 0) break;
            if (sub->HiveFile.isEmpty()) continue;
            TKey hive;
            code = ReadKeyFile(sub->HiveFile, hive);
            if (code == oserr::FileNotFound) {
                code = 0;  // a hive whose file was never written: it starts empty
                continue;
            }
            // One broken hive makes the whole load fail, with the same code as a broken main file.
            if (code == regerr::BadDb) code = regerr::RegistryCorrupt;
            // Only the contents are moved over; the name and the file path come from the main
            // file's mark, as a key file does not hold them.
            sub->Values = std::move(hive.Values);
            sub->SubKeys = std::move(hive.SubKeys);
            sub->Rights = hive.Rights;
            sub->Written = hive.Written;
        }
        if (code != 0) {
            ::close(fd);
            // Makes the next call read again instead of relying on the earlier tree.
            FLoaded = false;
            return code;
        }
        FRoot = std::move(root);
        HoldFile(fd, stamp);
        FLoaded = true;
        FFileExisted = true;
        return 0;
    }
}

// Takes over fd and closes the one held before; -1 stands for no file. Descriptor and stamp must
// change together, as Refresh compares both.
void TRegistryStore::HoldFile(int fd, const TFileStampData& stamp) {
    if (FHeldFd >= 0) ::close(FHeldFd);
    FHeldFd = fd;
    FStamp = stamp;
}

// The order matters: with the lock taken first, the tree read by Refresh is the latest and stays
// so until the save. If Refresh fails, the caller's pointer still releases the lock.
int TRegistryStore::BeginChange(std::unique_ptr<TFileLock>& lock) {
    const int code = TFileLock::Acquire(FFileName, lock);
    if (code != 0) return code;
    return Refresh();
}

// Runs one change as a whole: mutex, file lock, fresh tree, body, save. The body must make all its
// checks before it touches the tree, because a result other than 0 returns without saving or
// reloading and a half-made change would stay in memory. At the end the file lock goes first, then
// the mutex.
template <typename Body>
int TRegistryStore::Change(Body body) {
    std::lock_guard<std::mutex> guard(FMutex);
    std::unique_ptr<TFileLock> lock;
    const int code = BeginChange(lock);
    if (code != 0) return code;
    const int result = body();
    return result != 0 ? result : EndChange(0);
}

// A key with a loaded hive right below it cannot take another key's content.
static bool HasHiveBelow(const TRegistryStore::TKey& key) {
    // Looking one level down is enough, since hives hang directly below the root; for other keys
    // the answer is false.
    for (const auto& sub : key.SubKeys)
        if (!sub->HiveFile.isEmpty()) return true;
    return false;
}

int TRegistryStore::EndChange(int code) {
    if (code == 0) code = Save();
    // The tree may hold a change the file does not: read the file again before the next use.
    if (code != 0) FLoaded = false;
    return code;
}

// Writes the complete content, not just what changed. The caller must hold the file lock, or
// another process's changes could be overwritten.
int TRegistryStore::Save() {
    for (const auto& sub : FRoot->SubKeys) {
        if (sub->HiveFile.isEmpty()) continue;
        // Hives go first, so that once the main file's stamp changes, a reader that loads again
        // finds the new hive contents already there.
        const int code = WriteFileReplacing(NativeName(sub->HiveFile), Serialize(*sub, false), false);
        if (code != 0) return code;
    }
    const QByteArray native = NativeName(FFileName);
    const int code = WriteFileReplacing(native, Serialize(*FRoot, true), false);
    if (code != 0) return code;
    // The lock is still held, so the file just written is the current one.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // The data is saved, so this still counts as success. Only the stamp is missing, and the
        // tree is marked for reading again.
        if (fd >= 0) ::close(fd);
        HoldFile(-1, TFileStampData());
        FLoaded = false;
        return 0;
    }
    const TFileStamp stamp = StampOf(st);
    HoldFile(fd, stamp);
    FFileExisted = true;
    return 0;
}

// Checks rights on the last key alone, not on those passed on the way.
int TRegistryStore::OpenKey(const QByteArrayList& Base, const QByteArrayList& Sub, uint32_t Desired,
                            uint32_t* Granted) {
    std::lock_guard<std::mutex> guard(FMutex);
    const int code = Refresh();
    if (code != 0) return code;
    TKey* base = Find(Base);
    // A missing Base means the key behind a handle was deleted meanwhile; a missing Sub is an
    // ordinary "not found". The two get different codes.
    if (!base) return regerr::KeyDeleted;
    TKey* key = Descend(base, Sub);
    if (!key) return oserr::FileNotFound;
    return CheckAccess(Desired, EffectiveRights(key, Writable()), Granted);
}

int TRegistryStore::CreateKey(const QByteArrayList& Base, const QByteArrayList& Sub, uint32_t Desired,
                              uint32_t* Granted, uint32_t* Disposition) {
    for (const QByteArray& name : Sub)
        if (name.isEmpty()) return regerr::BadPathName;
    std::lock_guard<std::mutex> guard(FMutex);
    // An existing key is only opened: no lock, so a reader of a file it may not write gets it too.
    std::unique_ptr<TFileLock> lock;
    // The first round looks without the lock and returns if the key exists or may not be created.
    // The second takes the lock and starts over from a fresh tree, as another process may have
    // created the key in between.
    for (bool locked = false;; locked = true) {
        int code = locked ? BeginChange(lock) : Refresh();
        if (code != 0) return code;
        TKey* key = Find(Base);
        if (!key) return regerr::KeyDeleted;
        // Counts the names that already exist. For Sub B\C with only B present, the loop stops at
        // i = 1 with key on B, and just C is added below.
        qsizetype i = 0;
        for (; i < Sub.size(); ++i) {
            TKey* child = key->Child(FoldName(Sub[i]));
            if (!child) break;
            key = child;
        }
        const bool writable = Writable();
        if (i == Sub.size()) {
            if (Disposition) *Disposition = REG_OPENED_EXISTING_KEY;
            return CheckAccess(Desired, EffectiveRights(key, writable), Granted);
        }
        // The right to create is needed on the deepest existing key, which will hold the first new
        // one.
        if (!(EffectiveRights(key, writable) & KEY_CREATE_SUB_KEY)) return oserr::AccessDenied;
        if (!locked) continue;
        // Stands in for the key to be made, with default rights, so that a refused request is
        // found out before the tree is touched.
        TKey fresh;
        code = CheckAccess(Desired, EffectiveRights(&fresh, writable), Granted);
        if (code != 0) return code;
        const TFileTime now = NowFileTime();
        key->Written = now;
        for (; i < Sub.size(); ++i) {
            key = key->AddChild(Sub[i]);
            key->Written = now;
        }
        if (Disposition) *Disposition = REG_CREATED_NEW_KEY;
        return EndChange(0);
    }
}

// Only a key without subkeys can go, so a branch has to be deleted from its leaves upwards.
int TRegistryStore::DeleteKey(const QByteArrayList& Base, const QByteArrayList& Sub) {
    return Change([&]() -> int {
        TKey* base = Find(Base);
        if (!base) return regerr::KeyDeleted;
        QByteArrayList full = Base;
        full += Sub;
        // The root itself cannot be deleted; it also has no last name to remove below.
        if (full.isEmpty()) return oserr::AccessDenied;
        TKey* key = Find(full);
        if (!key) return oserr::FileNotFound;
        // A mounted hive is kept even when empty; UnloadHive is the way to remove it.
        if (!key->SubKeys.empty() || !key->HiveFile.isEmpty() || !(EffectiveRights(key, Writable()) & REG_DELETE))
            return oserr::AccessDenied;
        full.removeLast();
        // Sure to exist, because the key was just found through it. After RemoveChild the key
        // pointer must not be used.
        TKey* parent = Find(full);
        parent->RemoveChild(key);
        parent->Written = NowFileTime();
        return 0;
    });
}

// A registry that cannot be read answers false as well.
bool TRegistryStore::KeyExists(const QByteArrayList& Path) {
    std::lock_guard<std::mutex> guard(FMutex);
    return Refresh() == 0 && Find(Path) != nullptr;
}

bool TRegistryStore::IsHive(const QByteArrayList& Path) {
    std::lock_guard<std::mutex> guard(FMutex);
    if (Refresh() != 0) return false;
    const TKey* key = Find(Path);
    return key && !key->HiveFile.isEmpty();
}

int TRegistryStore::QueryInfo(const QByteArrayList& Path, TRegStoreKeyInfo& Info) {
    std::lock_guard<std::mutex> guard(FMutex);
    const int code = Refresh();
    if (code != 0) return code;
    const TKey* key = Find(Path);
    if (!key) return regerr::KeyDeleted;
    Info = TRegStoreKeyInfo();
    Info.NumSubKeys = uint32_t(key->SubKeys.size());
    // Lengths are counted in bytes of the stored names, without a closing NUL, so a caller of
    // CopyName needs one byte more.
    for (const auto& sub : key->SubKeys) Info.MaxSubKeyLen = std::max(Info.MaxSubKeyLen, uint32_t(sub->Name.size()));
    Info.NumValues = uint32_t(key->Values.size());
    for (const TKey::TValue& v : key->Values) {
        Info.MaxValueNameLen = std::max(Info.MaxValueNameLen, uint32_t(v.Name.size()));
        Info.MaxDataLen = std::max(Info.MaxDataLen, uint32_t(v.Data.size()));
    }
    Info.LastWriteTime = key->Written;
    return 0;
}

// The index follows the order of the folded names, so adding or deleting a key shifts those behind
// it: with A, B and C present, creating AA moves B from 1 to 2.
int TRegistryStore::EnumKey(const QByteArrayList& Path, uint32_t Index, QByteArray& Name) {
    std::lock_guard<std::mutex> guard(FMutex);
    const int code = Refresh();
    if (code != 0) return code;
    const TKey* key = Find(Path);
    if (!key) return regerr::KeyDeleted;
    if (Index >= key->SubKeys.size()) return regerr::NoMoreItems;
    Name = key->SubKeys[Index]->Name;
    return 0;
}

// Values are numbered in creation order; deleting one moves the later ones down by one.
int TRegistryStore::EnumValue(const QByteArrayList& Path, uint32_t Index, QByteArray& Name, uint32_t& Type,
                              QByteArray& Data) {
    std::lock_guard<std::mutex> guard(FMutex);
    const int code = Refresh();
    if (code != 0) return code;
    const TKey* key = Find(Path);
    if (!key) return regerr::KeyDeleted;
    if (Index >= key->Values.size()) return regerr::NoMoreItems;
    const TKey::TValue& v = key->Values[Index];
    Name = v.Name;
    Type = v.Type;
    Data = v.Data;
    return 0;
}

// An empty Name asks for the default value. A default that was never set is reported as not found.
int TRegistryStore::QueryValue(const QByteArrayList& Path, const QByteArray& Name, uint32_t& Type,
                               QByteArray& Data) {
    std::lock_guard<std::mutex> guard(FMutex);
    const int code = Refresh();
    if (code != 0) return code;
    TKey* key = Find(Path);
    if (!key) return regerr::KeyDeleted;
    const TKey::TValue* v = key->Value(FoldName(Name));
    if (!v) return oserr::FileNotFound;
    Type = v->Type;
    Data = v->Data;
    return 0;
}

// An existing value keeps its place and the spelling of its name. Access is not checked here:
// RegSetValueExA does that on its handle.
int TRegistryStore::SetValue(const QByteArrayList& Path, const QByteArray& Name, uint32_t Type,
                             const QByteArray& Data) {
    return Change([&]() -> int {
        TKey* key = Find(Path);
        if (!key) return regerr::KeyDeleted;
        const QString fold = FoldName(Name);
        if (TKey::TValue* v = key->Value(fold)) {
            v->Type = Type;
            v->Data = Data;
        } else {
            key->Values.push_back({Name, fold, Type, Data});
        }
        key->Written = NowFileTime();
        return 0;
    });
}

int TRegistryStore::DeleteValue(const QByteArrayList& Path, const QByteArray& Name) {
    return Change([&]() -> int {
        TKey* key = Find(Path);
        if (!key) return regerr::KeyDeleted;
        const QString fold = FoldName(Name);
        auto it = std::find_if(key->Values.begin(), key->Values.end(), [&](const TKey::TValue& v) { return v.Fold == fold; });
        if (it == key->Values.end()) return oserr::FileNotFound;
        key->Values.erase(it);
        key->Written = NowFileTime();
        return 0;
    });
}

// Changes the rights only; the last-write time stays.
int TRegistryStore::SetKeyRights(const QByteArrayList& Path, uint32_t Rights) {
    return Change([&]() -> int {
        TKey* key = Find(Path);
        if (!key) return oserr::FileNotFound;
        if (!Writable()) return oserr::AccessDenied;
        key->Rights = Rights;
        return 0;
    });
}

// Needs no file lock, since the tree is only read. Mounted hives below the key are written out in
// full, and an existing target file is refused.
int TRegistryStore::SaveKeyToFile(const QByteArrayList& Path, const QString& FileName) {
    std::lock_guard<std::mutex> guard(FMutex);
    const int code = Refresh();
    if (code != 0) return code;
    const TKey* key = Find(Path);
    if (!key) return regerr::KeyDeleted;
    return WriteFileReplacing(NativeName(FileName), Serialize(*key, false), true);
}

int TRegistryStore::RestoreKeyFromFile(const QByteArrayList& Path, const QString& FileName) {
    TKey source;
    // The file is read and checked before any lock is taken, so a bad file costs other processes
    // no waiting and leaves the key as it was.
    int code = ReadKeyFile(FileName, source);
    if (code != 0) return code;
    return Change([&]() -> int {
        TKey* key = Find(Path);
        if (!key) return regerr::KeyDeleted;
        if (!Writable() || HasHiveBelow(*key)) return oserr::AccessDenied;
        ReplaceContent(*key, std::move(source));
        return 0;
    });
}

int TRegistryStore::ReplaceKeyFromFile(const QByteArrayList& Path, const QString& NewFile, const QString& BackupFile) {
    TKey source;
    int code = ReadKeyFile(NewFile, source);
    if (code != 0) return code;
    return Change([&]() -> int {
        TKey* key = Find(Path);
        if (!key) return oserr::FileNotFound;
        if (!Writable() || HasHiveBelow(*key)) return oserr::AccessDenied;
        // The old content is put away first. If that fails, for instance because the backup file
        // exists, the key stays unchanged.
        code = WriteFileReplacing(NativeName(BackupFile), Serialize(*key, false), true);
        if (code != 0) return code;
        ReplaceContent(*key, std::move(source));
        return 0;
    });
}

int TRegistryStore::LoadHive(const QByteArray& Name, const QString& FileName) {
    if (Name.isEmpty()) return regerr::BadPathName;
    // The path is stored in the registry file and read by later processes, so it must not depend
    // on the current folder. It also lets the check for a file mounted twice compare plain text.
    const QString absolute = QFileInfo(FileName).absoluteFilePath();
    TKey source;
    int code = ReadKeyFile(absolute, source);
    // Here a missing file is an error, whereas Refresh lets an already mounted hive start empty.
    if (code != 0) return code;
    return Change([&]() -> int {
        if (!Writable()) return oserr::AccessDenied;
        if (FRoot->Child(FoldName(Name))) return oserr::AlreadyExists;
        // Two mounts of one file would overwrite each other at each save.
        for (const auto& sub : FRoot->SubKeys)
            if (sub->HiveFile == absolute) return oserr::SharingViolation;
        TKey* key = FRoot->AddChild(Name);
        key->Values = std::move(source.Values);
        key->SubKeys = std::move(source.SubKeys);
        key->Rights = source.Rights;
        // Unlike a restore, mounting keeps the time stored in the hive; only the root counts as
        // changed.
        key->Written = source.Written;
        key->HiveFile = absolute;
        FRoot->Written = NowFileTime();
        return 0;
    });
}

int TRegistryStore::UnloadHive(const QByteArray& Name) {
    return Change([&]() -> int {
        TKey* key = FRoot->Child(FoldName(Name));
        if (!key) return oserr::FileNotFound;
        // An ordinary key cannot be unloaded, as removing it would lose its contents.
        if (key->HiveFile.isEmpty()) return oserr::InvalidParameter;
        if (!Writable()) return oserr::AccessDenied;
        // The hive's file already holds every change; only the mount goes.
        FRoot->RemoveChild(key);
        FRoot->Written = NowFileTime();
        return 0;
    });
}

// ---- Roots and handles.

namespace {

// What a handle stands for. It holds names and no TKey pointer, so it outlives a reload of the
// tree and notices when its key is gone. The shared pointer keeps the store alive as long as the
// handle.
struct THandle {
    std::shared_ptr<TRegistryStore> Store;
    QByteArrayList Path;
    // Fixed when the handle is opened; for a root, Resolve works it out anew at each use.
    uint32_t Access = 0;
    bool Root = false;  // a connection to a root: its rights are the root key's
};

// Guards the four variables below. Resolve lets it go before it asks the store, so slow file work
// does not hold up the handle table.
std::mutex gMutex;
// Empty means the usual places; otherwise both roots have their files below this folder.
QString gRootFolder;
// One store for each file, so that all handles on it share a tree and a mutex. Entries stay until
// the process ends.
std::map<QString, std::shared_ptr<TRegistryStore>> gStores;
std::unordered_map<HKEY, THandle> gHandles;
HKEY gNextHandle = 0x1000;

// Also true for roots that have no file here; those fail later, in FileNameOf.
bool IsPredefined(HKEY key) { return key >= HKEY_CLASSES_ROOT && key <= HKEY_DYN_DATA; }

QString RootName(HKEY root) {
    return root == HKEY_CURRENT_USER ? QStringLiteral("HKEY_CURRENT_USER") : QStringLiteral("HKEY_LOCAL_MACHINE");
}

QString UserConfigFolder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules demand. Without HOME
    // the user database names the home folder.
    if (base.isEmpty() || !base.startsWith(u'/')) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) {
            if (const passwd* pw = ::getpwuid(::getuid())) home = fsname::Decode(pw->pw_dir);
        }
        base = home + QStringLiteral("/.config");
    }
    return base;
}

// An override of "/tmp/t" gives "/tmp/t/HKEY_CURRENT_USER/registry.ini", so the two roots stay
// apart. An empty result means the root has no file.
QString FileNameOf(HKEY root, const QString& override) {
    if (root != HKEY_CURRENT_USER && root != HKEY_LOCAL_MACHINE) return QString();
    QString folder;
    if (!override.isEmpty()) folder = override + u'/' + RootName(root);
    else if (root == HKEY_CURRENT_USER) folder = UserConfigFolder() + QStringLiteral("/quorvanta");
    else folder = QStringLiteral("/etc/quorvanta");
    return folder + u'/' + QLatin1String(kFileName);
}

// The caller must hold gMutex. Since the file name is the key, a new root folder leads to other
// stores, while open handles keep the ones they have.
std::shared_ptr<TRegistryStore> StoreOfLocked(HKEY root) {
    const QString file = FileNameOf(root, gRootFolder);
    if (file.isEmpty()) return nullptr;
    auto& store = gStores[file];
    if (!store) store = std::make_shared<TRegistryStore>(file);
    return store;
}

// The handle's store, path and current rights; 6 for an unknown handle or a root without a file.
int Resolve(HKEY key, THandle& out) {
    if (IsPredefined(key)) {
        std::lock_guard<std::mutex> guard(gMutex);
        out.Store = StoreOfLocked(key);
        if (!out.Store) return oserr::InvalidHandle;
        out.Path.clear();
        out.Root = true;
    } else {
        std::lock_guard<std::mutex> guard(gMutex);
        auto it = gHandles.find(key);
        if (it == gHandles.end()) return oserr::InvalidHandle;
        out = it->second;
    }
    // Runs after gMutex is released, because it may read the file. It asks for all the rights the
    // root has now, so an unreadable registry is reported here for root handles.
    if (out.Root) return out.Store->OpenKey({}, {}, MAXIMUM_ALLOWED, &out.Access);
    return 0;
}

// The number is taken and entered under one lock, so two threads cannot get the same one.
HKEY AddHandle(THandle handle) {
    std::lock_guard<std::mutex> guard(gMutex);
    const HKEY key = gNextHandle;
    gNextHandle += 4;
    gHandles.emplace(key, std::move(handle));
    return key;
}

// Compares name by name without regard to letter case: Software\X is below SOFTWARE. Strictly
// leaves out the key itself, and an empty top has all paths below it.
bool IsBelow(const QByteArrayList& path, const QByteArrayList& top, bool strictly) {
    if (path.size() < top.size() || (strictly && path.size() == top.size())) return false;
    for (qsizetype i = 0; i < top.size(); ++i)
        if (!RegistryNamesEqual(path[i], top[i])) return false;
    return true;
}

// Whether this process holds a handle on a key at or below Top of the store (roots not counted).
bool HandleOpenBelow(const TRegistryStore* store, const QByteArrayList& top, bool strictly) {
    std::lock_guard<std::mutex> guard(gMutex);
    // Comparing store pointers is enough, as gStores has one store for each file.
    for (const auto& [key, handle] : gHandles)
        if (!handle.Root && handle.Store.get() == store && IsBelow(handle.Path, top, strictly)) return true;
    return false;
}

// Splits a subkey path at '\'; a single closing '\' is allowed, any other empty name is not (161).
int SplitSubKey(const QByteArray& subKey, QByteArrayList& out) {
    out.clear();
    const QByteArray s = CString(subKey);
    if (s.isEmpty()) return 0;
    out = s.split('\\');
    // "A\B\" splits into A, B and an empty name, which is dropped. A lone "\" splits into two
    // empty names, so one is left over and is refused below.
    if (out.last().isEmpty()) out.removeLast();
    for (const QByteArray& seg : out)
        if (seg.isEmpty()) return regerr::BadPathName;
    return 0;
}

// The handle of key and the names of subKey below it.
int ResolveSubKey(HKEY key, const QByteArray& subKey, THandle& handle, QByteArrayList& names) {
    const int code = Resolve(key, handle);
    return code != 0 ? code : SplitSubKey(subKey, names);
}

// Decides whether a machine name means this computer: an empty name, the loopback names, or the
// host name with or without its domain. Backslashes in front, as in \\name, do not count.
bool IsLocalMachineName(const QByteArray& name) {
    QByteArray n = CString(name);
    while (n.startsWith('\\')) n.remove(0, 1);
    if (n.isEmpty() || n == "." || n == "127.0.0.1" || n == "::1") return true;
    if (RegistryNamesEqual(n, "localhost")) return true;
    char host[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, so the zero-filled array stays closed by a NUL
    // even if the name is cut.
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    QByteArray h(host);
    if (RegistryNamesEqual(n, h)) return true;
    const qsizetype dot = h.indexOf('.');
    // With the host name "pc.lan" the short form "pc" is accepted as well.
    return dot > 0 && RegistryNamesEqual(n, h.left(dot));
}

int CopyName(const QByteArray& name, char* buffer, uint32_t* length) {
    if (!buffer || !length) return oserr::InvalidParameter;
    // The length counts the closing NUL on the way in but not on the way out: "abc" needs at least
    // 4, and 3 is returned. When the buffer is too small, nothing is written to it or to the
    // length.
    if (uint32_t(name.size()) + 1 > *length) return regerr::MoreData;
    std::memcpy(buffer, name.constData(), size_t(name.size()));
    buffer[name.size()] = '\0';
    *length = uint32_t(name.size());
    return 0;
}

int CopyData(const QByteArray& data, uint8_t* buffer, uint32_t* length) {
    // Without a buffer the call only asks for the size, and that counts as success.
    if (!buffer) {
        if (length) *length = uint32_t(data.size());
        return 0;
    }
    if (!length) return oserr::InvalidParameter;
    // Here the needed size is handed back with the error, so the caller can try again: 10 bytes
    // into a buffer of 4 gives MoreData and a length of 10.
    if (uint32_t(data.size()) > *length) {
        *length = uint32_t(data.size());
        return regerr::MoreData;
    }
    std::memcpy(buffer, data.constData(), size_t(data.size()));
    *length = uint32_t(data.size());
    return 0;
}

// True only for a handle on the root itself, not for a key below it. The file name is compared, so
// a connection made through RegConnectRegistryA counts too.
bool IsLocalMachineStore(const THandle& h) {
    std::lock_guard<std::mutex> guard(gMutex);
    return h.Root && h.Store && h.Store->FileName() == FileNameOf(HKEY_LOCAL_MACHINE, gRootFolder);
}

}  // namespace

QString RegistryErrorText(int code) { return WindowsErrorText(code); }

bool RegistryNamesEqual(const QByteArray& a, const QByteArray& b) {
    // Names of different byte length are told apart without the costlier conversion.
    return a.size() == b.size() && FoldName(a) == FoldName(b);
}

// Counts for roots looked up from now on; keys already open stay with their files.
void SetRegistryRootFolder(const QString& folder) {
    std::lock_guard<std::mutex> guard(gMutex);
    gRootFolder = folder;
}

QString RegistryRootFolder() {
    std::lock_guard<std::mutex> guard(gMutex);
    return gRootFolder;
}

QString RegistryFileName(HKEY root) {
    std::lock_guard<std::mutex> guard(gMutex);
    return FileNameOf(root, gRootFolder);
}

std::shared_ptr<TRegistryStore> RegistryStoreOf(HKEY root) {
    std::lock_guard<std::mutex> guard(gMutex);
    return StoreOfLocked(root);
}

int RegOpenKeyExA(HKEY Key, const QByteArray& SubKey, uint32_t Options, uint32_t Desired, HKEY* Result) {
    if (!Result) return oserr::InvalidParameter;
    *Result = 0;
    THandle h;
    QByteArrayList sub;
    int code = ResolveSubKey(Key, SubKey, h, sub);
    if (code != 0) return code;
    uint32_t granted = 0;
    code = h.Store->OpenKey(h.Path, sub, Desired, &granted);
    if (code != 0) return code;
    // The path is kept in the caller's spelling, which does no harm as lookups fold the names.
    THandle opened{h.Store, h.Path + sub, granted, false};
    *Result = AddHandle(std::move(opened));
    return 0;
}

// An empty SubKey just opens the key itself and reports it as existing.
int RegCreateKeyExA(HKEY Key, const QByteArray& SubKey, uint32_t Desired, HKEY* Result, uint32_t* Disposition) {
    if (!Result) return oserr::InvalidParameter;
    *Result = 0;
    THandle h;
    QByteArrayList sub;
    int code = ResolveSubKey(Key, SubKey, h, sub);
    if (code != 0) return code;
    uint32_t granted = 0, disposition = 0;
    code = h.Store->CreateKey(h.Path, sub, Desired, &granted, &disposition);
    if (code != 0) return code;
    if (Disposition) *Disposition = disposition;
    *Result = AddHandle(THandle{h.Store, h.Path + sub, granted, false});
    return 0;
}

int RegCloseKey(HKEY Key) {
    // Predefined roots are not in the table, so closing one does nothing and succeeds.
    if (IsPredefined(Key)) return 0;
    std::lock_guard<std::mutex> guard(gMutex);
    return gHandles.erase(Key) ? 0 : oserr::InvalidHandle;
}

// Each change is on disk before its call returns, so only the handle is left to check.
int RegFlushKey(HKEY Key) {
    THandle h;
    return Resolve(Key, h);
}

int RegDeleteKeyA(HKEY Key, const QByteArray& SubKey) {
    THandle h;
    QByteArrayList sub;
    int code = ResolveSubKey(Key, SubKey, h, sub);
    if (code != 0) return code;
    // The right to delete is judged by the store on the key to be deleted, not by what this handle
    // was granted.
    return h.Store->DeleteKey(h.Path, sub);
}

int RegQueryInfoKeyW(HKEY Key, uint32_t* SubKeys, uint32_t* MaxSubKeyLen, uint32_t* Values,
                     uint32_t* MaxValueNameLen, uint32_t* MaxValueLen, TFileTime* LastWriteTime) {
    THandle h;
    int code = Resolve(Key, h);
    if (code != 0) return code;
    if (!(h.Access & KEY_QUERY_VALUE)) return oserr::AccessDenied;
    TRegStoreKeyInfo info;
    code = h.Store->QueryInfo(h.Path, info);
    if (code != 0) return code;
    if (SubKeys) *SubKeys = info.NumSubKeys;
    if (MaxSubKeyLen) *MaxSubKeyLen = info.MaxSubKeyLen;
    if (Values) *Values = info.NumValues;
    if (MaxValueNameLen) *MaxValueNameLen = info.MaxValueNameLen;
    if (MaxValueLen) *MaxValueLen = info.MaxDataLen;
    if (LastWriteTime) *LastWriteTime = info.LastWriteTime;
    return 0;
}

int RegEnumKeyExA(HKEY Key, uint32_t Index, char* Name, uint32_t* NameLen) {
    THandle h;
    int code = Resolve(Key, h);
    if (code != 0) return code;
    if (!(h.Access & KEY_ENUMERATE_SUB_KEYS)) return oserr::AccessDenied;
    QByteArray name;
    code = h.Store->EnumKey(h.Path, Index, name);
    if (code != 0) return code;
    return CopyName(name, Name, NameLen);
}

int RegEnumValueA(HKEY Key, uint32_t Index, char* Name, uint32_t* NameLen, uint32_t* Type, uint8_t* Data,
                  uint32_t* DataLen) {
    THandle h;
    int code = Resolve(Key, h);
    if (code != 0) return code;
    if (!(h.Access & KEY_QUERY_VALUE)) return oserr::AccessDenied;
    QByteArray name, data;
    uint32_t type = REG_NONE;
    code = h.Store->EnumValue(h.Path, Index, name, type, data);
    if (code != 0) return code;
    // The name goes first: if it does not fit, type and data are left untouched.
    code = CopyName(name, Name, NameLen);
    if (code != 0) return code;
    if (Type) *Type = type;
    return CopyData(data, Data, DataLen);
}

int RegQueryValueExA(HKEY Key, const QByteArray& ValueName, uint32_t* Type, uint8_t* Data, uint32_t* DataLen) {
    THandle h;
    int code = Resolve(Key, h);
    if (code != 0) return code;
    if (!(h.Access & KEY_QUERY_VALUE)) return oserr::AccessDenied;
    QByteArray data;
    uint32_t type = REG_NONE;
    code = h.Store->QueryValue(h.Path, CString(ValueName), type, data);
    if (code != 0) return code;
    // Set before the data is copied, so a caller that only asks for the size, or whose buffer is
    // too small, still learns the type.
    if (Type) *Type = type;
    return CopyData(data, Data, DataLen);
}

int RegSetValueExA(HKEY Key, const QByteArray& ValueName, uint32_t Type, const uint8_t* Data, uint32_t DataLen) {
    THandle h;
    int code = Resolve(Key, h);
    if (code != 0) return code;
    if (!(h.Access & KEY_SET_VALUE)) return oserr::AccessDenied;
    if (!Data && DataLen > 0) return oserr::InvalidParameter;
    // A null pointer with length 0 stores an empty value; a null pointer with a length was refused
    // above.
    const QByteArray data = Data ? QByteArray(reinterpret_cast<const char*>(Data), qsizetype(DataLen)) : QByteArray();
    return h.Store->SetValue(h.Path, CString(ValueName), Type, data);
}

int RegDeleteValueA(HKEY Key, const QByteArray& ValueName) {
    THandle h;
    int code = Resolve(Key, h);
    if (code != 0) return code;
    if (!(h.Access & KEY_SET_VALUE)) return oserr::AccessDenied;
    return h.Store->DeleteValue(h.Path, CString(ValueName));
}

int RegConnectRegistryA(const QByteArray& MachineName, HKEY Key, HKEY* Result) {
    if (!Result) return oserr::InvalidParameter;
    *Result = 0;
    if (Key != HKEY_LOCAL_MACHINE) return oserr::InvalidHandle;
    if (!IsLocalMachineName(MachineName)) return oserr::BadNetPath;
    THandle h;
    const int code = Resolve(Key, h);
    if (code != 0) return code;
    *Result = AddHandle(THandle{h.Store, {}, 0, true});
    // The access of 0 is only a start value, as Resolve fills it in for root handles at each use.
    return 0;
}

int RegLoadKeyA(HKEY Key, const QByteArray& SubKey, const QByteArray& FileName) {
    THandle h;
    QByteArrayList sub;
    int code = ResolveSubKey(Key, SubKey, h, sub);
    if (code != 0) return code;
    const QString file = FromAnsi(CString(FileName));
    // A hive goes directly below the machine root, so exactly one name is allowed.
    if (!IsLocalMachineStore(h) || sub.size() != 1 || file.isEmpty()) return oserr::InvalidParameter;
    return h.Store->LoadHive(sub.first(), file);
}

int RegUnLoadKeyA(HKEY Key, const QByteArray& SubKey) {
    THandle h;
    QByteArrayList sub;
    int code = ResolveSubKey(Key, SubKey, h, sub);
    if (code != 0) return code;
    if (!IsLocalMachineStore(h) || sub.size() != 1) return oserr::InvalidParameter;
    // Open handles on the hive or below it block the unloading. For a key that is no hive the
    // check is skipped, so UnloadHive can give its own error.
    if (h.Store->IsHive(sub) && HandleOpenBelow(h.Store.get(), sub, false)) return oserr::AccessDenied;
    return h.Store->UnloadHive(sub.first());
}

int RegSaveKeyA(HKEY Key, const QByteArray& FileName) {
    THandle h;
    const int code = Resolve(Key, h);
    if (code != 0) return code;
    const QString file = FromAnsi(CString(FileName));
    if (file.isEmpty()) return oserr::InvalidParameter;
    return h.Store->SaveKeyToFile(h.Path, file);
}

int RegRestoreKeyA(HKEY Key, const QByteArray& FileName, uint32_t Flags) {
    THandle h;
    const int code = Resolve(Key, h);
    if (code != 0) return code;
    const QString file = FromAnsi(CString(FileName));
    if ((Flags & ~REG_FORCE_RESTORE) != 0 || file.isEmpty()) return oserr::InvalidParameter;
    // Only handles strictly below the key count, or the caller's own handle would block the call.
    // The force flag skips this check, and such handles then find their key by name in the new
    // content.
    if (!(Flags & REG_FORCE_RESTORE) && HandleOpenBelow(h.Store.get(), h.Path, true)) return oserr::AccessDenied;
    return h.Store->RestoreKeyFromFile(h.Path, file);
}

int RegReplaceKeyA(HKEY Key, const QByteArray& SubKey, const QByteArray& NewFile, const QByteArray& OldFile) {
    THandle h;
    QByteArrayList sub;
    int code = ResolveSubKey(Key, SubKey, h, sub);
    if (code != 0) return code;
    const QString newFile = FromAnsi(CString(NewFile)), oldFile = FromAnsi(CString(OldFile));
    if (newFile.isEmpty() || oldFile.isEmpty()) return oserr::InvalidParameter;
    // Tells a deleted handle key from a missing SubKey: the store sees just the joined path and
    // would report "not found" for both.
    if (!h.Store->KeyExists(h.Path)) return regerr::KeyDeleted;
    return h.Store->ReplaceKeyFromFile(h.Path + sub, newFile, oldFile);
}
