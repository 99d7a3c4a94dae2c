/*
 * Gives file access, path splitting and locale comparison one set of rules for Windows, Linux and
 * remote path texts. PathKindOf chooses the rule, and the extraction functions cut the text by it
 * without touching the disk. The file functions pass their path through AddLongPathPrefix to the
 * system layer and report a failure as a returned code or through the last-error values, which a
 * caller has to read before its next file call. A search started with LongFindFirst continues with
 * LongFindNext and ends with LongFindClose. Comparisons ask the system first and remember for the
 * whole process when it cannot answer.
 */
#include "foundation/long_path.h"

#include "foundation/remote_path.h"
#include "foundation/wow64.h"
#include "platform/code_pages.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

constexpr int kErrorCallNotImplemented = 120;
constexpr int kErrorBadDb = 1009;
constexpr uint32_t kSettableAttributes = 0x31B7;
// Five attempts have four pauses between them, so a deletion or folder removal that keeps failing
// sleeps 800 ms in all.
constexpr auto kRetryPause = std::chrono::milliseconds(200);
constexpr int kAttempts = 5;

// Whether the system's locale comparisons can be used; cleared for good the first time one reports
// that it is not available.
std::atomic<bool> gWideCompareAvailable{true};
// Kept apart from the wide flag because only the case-insensitive fallback asks the system a
// second time.
std::atomic<bool> gAnsiCompareAvailable{true};

// DOS date (high word) and time (low word) in local time; -1 outside the years 1980 to 2107.
int32_t fileTimeToLocalDos(TFileTime ft) {
    QDate date;
    QTime time;
    if (!DecodeDateTime(FileTimeToLocalDateTime(ft), date, time)) return -1;
    const int year = date.year();
    // The year has seven bits, 0 to 127 counted from 1980, which ends at 2107.
    if (year < 1980 || year > 2107) return -1;
    // 15 March 2024 gives 44 * 512 + 3 * 32 + 15 = 22639.
    const uint32_t dosDate = uint32_t(((year - 1980) << 9) | (date.month() << 5) | date.day());
    // Seconds are stored halved to fit five bits, so an odd second is lost: 13:45:31 is stored as
    // 13:45:30.
    const uint32_t dosTime = uint32_t((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    // From 2044 on the top bit is set and the result is negative, so callers must test for exactly
    // -1. No valid date gives that value, as it would need month 15.
    return int32_t((dosDate << 16) | dosTime);
}

TDateTime fileTimeToDateTime(TFileTime ft) { return FileTimeToDateTimeSafe(ft); }

void fillSearchRec(TSearchRecW& f) {
    const TWin32FindDataW& d = f.FindData;
    f.Time.SetFileTime(d.ftLastWriteTime);
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32.
    // High 1 and low 0 give 4294967296.
    f.Size = int64_t((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
    f.Attr = int32_t(d.dwFileAttributes);
    f.Name = d.cFileName;
}

// A null pointer becomes an empty view, so null and the empty text compare as equal.
QStringView zeroTerminated(const char16_t* s) { return s ? QStringView(s, WideStrLen(s)) : QStringView(); }

int longPathSign(int r) { return r < 0 ? -1 : r > 0 ? 1 : 0; }

// One locale comparison through the system; -1, 0, 1, or 2 when the comparison is not available.
int systemCompare(uint32_t flags, QStringView a, QStringView b) {
    // Zero from the comparison means failure and the reason is read afterwards, so an older error
    // must not be left standing.
    SetLastOSError(0);
    const int r = CompareStringWide(LOCALE_USER_DEFAULT, flags, a, b);
    // The system answers 1, 2 or 3 for less, equal and greater. Subtracting 2 gives -1 to 1, which
    // leaves 2 free to mean "not available".
    if (r != 0) return r - 2;
    const int e = GetLastOSError();
    if (e == kErrorCallNotImplemented || e == kErrorBadDb) return 2;
    // Any other failure raises, so the comparison functions built on this can throw.
    throw EOSError(e, WindowsErrorText(e));
}

// The fallback on the system code page forms of the texts.
int compareAnsiForms(QStringView a, QStringView b, bool ignoreCase) {
    // The way to the code page and back keeps only what the code page can hold; texts that differ
    // only in other characters may compare as equal.
    const QString a8 = FromAnsi(ToAnsi(a));
    const QString b8 = FromAnsi(ToAnsi(b));
    if (!ignoreCase) return longPathSign(QString::localeAwareCompare(a8, b8));
    if (gAnsiCompareAvailable) {
        const int r = systemCompare(NORM_IGNORECASE, a8, b8);
        if (r != 2) return r;
        gAnsiCompareAvailable = false;
    }
    // localeAwareCompare has no option to ignore case, so both sides are raised to upper case.
    return longPathSign(QString::localeAwareCompare(a8.toUpper(), b8.toUpper()));
}

int compareLocale(const char16_t* a, const char16_t* b, bool ignoreCase) {
    const QStringView va = zeroTerminated(a), vb = zeroTerminated(b);
    if (gWideCompareAvailable) {
        const int r = systemCompare(ignoreCase ? NORM_IGNORECASE : 0, va, vb);
        if (r != 2) return r;
        // The flag only goes from true to false, so threads that get here together do no harm.
        // This comparison still gets its answer from the fallback.
        gWideCompareAvailable = false;
    }
    return compareAnsiForms(va, vb, ignoreCase);
}

// The folder of a Windows text: up to and including the last '\'; "C:\" for "C:x".
QString windowsFilePath(const QString& path) {
    const qsizetype i = path.lastIndexOf(u'\\');
    if (i >= 0) return path.left(i + 1);
    if (path.size() >= 2 && path[1] == u':') return path.left(2) + u'\\';
    return {};
}

}  // namespace

TSearchRecDosTime::operator int32_t() const {
    // A separate flag marks the stored value as known, because -1 is itself a possible result.
    if (!FKnown) {
        FValue = fileTimeToLocalDos(FLastWrite);
        FKnown = true;
    }
    return FValue;
}

TPathKind PathKindOf(const QString& path) {
    if (IsRemotePath(path)) return TPathKind::Remote;
    // A '/'-rooted text is a local Linux path even when its first name is ":" ("/:x").
    if (path.startsWith(u'/')) return TPathKind::Posix;
    // Any second character ":" is enough, so "C:" and "C:x" are Windows texts. "dir\file" and a
    // single leading backslash are not.
    if ((path.size() >= 2 && path[1] == u':') || path.startsWith(QLatin1String("\\\\"))) return TPathKind::Windows;
    return TPathKind::Posix;
}

// The same tests in the same order on bytes; a change to PathKindOf has to be repeated here.
TPathKind PathKindOfA(const QByteArray& path) {
    if (IsRemotePathA(path)) return TPathKind::Remote;
    if (path.startsWith('/')) return TPathKind::Posix;
    if ((path.size() >= 2 && path[1] == ':') || path.startsWith("\\\\")) return TPathKind::Windows;
    return TPathKind::Posix;
}

// Hands the path back unchanged, so the system layer gets it as the caller wrote it.
QString AddLongPathPrefix(const QString& path) { return path; }

// On 0 the search stays open and the caller has to end it with LongFindClose. After any other
// answer no search is open.
int32_t LongFindFirst(const QString& path, int32_t attr, TSearchRecW& f) {
    // Bits of 0x1E that the caller did not ask for exclude an item; other attributes never do.
    // With attr 0x10 the mask is 0x0E, so an item with 0x02 is skipped.
    f.ExcludeAttr = ~attr & 0x1E;
    f.FindHandle = FindFirstFileW64(AddLongPathPrefix(path), f.FindData);
    if (f.FindHandle == INVALID_HANDLE_VALUE) return GetLastOSError();
    while (int32_t(f.FindData.dwFileAttributes) & f.ExcludeAttr) {
        if (!FindNextFileW64(f.FindHandle, f.FindData)) {
            // Saved first, because closing the search may replace the last error.
            const int e = GetLastOSError();
            LongFindClose(f);
            return e;
        }
    }
    fillSearchRec(f);
    return 0;
}

// Looks up one item by name without opening a search, so LongFindNext must not follow.
// LongFindClose is harmless, as the handle stays invalid.
int32_t LongFindExact(const QString& path, int32_t attr, TSearchRecW& f) {
    f.ExcludeAttr = ~attr & 0x1E;
    f.FindHandle = INVALID_HANDLE_VALUE;
    if (!fileapi::GetFindData(AddLongPathPrefix(path), f.FindData)) {
        const int e = GetLastOSError();
        if (e != oserr::FileNotFound) return e;
        // As a search answers: a missing folder is told apart from a missing item.
        const qsizetype slash = path.lastIndexOf(u'/');
        // For "/a/b" this is "/a", for "/a" it is "/", and for a bare name the current folder.
        const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
        const uint32_t folderAttr = fileapi::GetAttributes(folder);
        const bool folderThere = folderAttr != INVALID_FILE_ATTRIBUTES && (folderAttr & FILE_ATTRIBUTE_DIRECTORY);
        // Set anew because the look at the folder may have changed the last error.
        SetLastOSError(folderThere ? oserr::FileNotFound : oserr::PathNotFound);
        return GetLastOSError();
    }
    if (int32_t(f.FindData.dwFileAttributes) & f.ExcludeAttr) {
        // An item ruled out by its attributes is answered as if it did not exist.
        SetLastOSError(oserr::FileNotFound);
        return oserr::FileNotFound;
    }
    fillSearchRec(f);
    return 0;
}

// An error, including the end of the search, leaves the search open and f.Name on the previous
// item; the caller still has to close it.
int32_t LongFindNext(TSearchRecW& f) {
    do {
        if (!FindNextFileW64(f.FindHandle, f.FindData)) return GetLastOSError();
    } while (int32_t(f.FindData.dwFileAttributes) & f.ExcludeAttr);
    fillSearchRec(f);
    return 0;
}

void LongFindClose(TSearchRecW& f) {
    f.Name.clear();
    // Zero counts as no handle too, so a zeroed record can be closed, and a second close does
    // nothing.
    if (f.FindHandle != INVALID_HANDLE_VALUE && f.FindHandle != 0) FindCloseW64(f.FindHandle);
    f.FindHandle = INVALID_HANDLE_VALUE;
}

// -1 stands for a missing item, a folder and a date outside the DOS years alike, so it does not
// prove that the file is missing.
int32_t LongFileAge(const QString& path) {
    TSearchRecW f;
    if (LongFindExact(path, faAnyFile, f) != 0) return -1;
    if (f.FindData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
    return fileTimeToLocalDos(f.FindData.ftLastWriteTime);
}

bool LongFileExists(const QString& path) {
    // The destructor clears the switch on every return below.
    struct RedirectionSwitch {
        RedirectionSwitch() { Wow64RedirectionOff = Wow64RedirectionWanted; }
        ~RedirectionSwitch() { Wow64RedirectionOff = false; }
    } const redirection;
    // Existence does not hang on the time stamp: a file last written before 1980 (which has no DOS
    // time) still exists.
    // One look at the item itself, whatever characters its name holds ("*" is a file name).
    const uint32_t attr = GetFileAttributesW64(AddLongPathPrefix(path));
    if (attr != INVALID_FILE_ATTRIBUTES) return !(attr & FILE_ATTRIBUTE_DIRECTORY);
    // Refused attributes do not settle whether the file exists, so only this error leads to the
    // attempt to open it.
    if (GetLastOSError() != oserr::AccessDenied) return false;
    // OPEN_EXISTING keeps the test from creating the file, and the share modes let other programs
    // go on reading and writing.
    const intptr_t file = CreateFileW64(AddLongPathPrefix(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    fileapi::Close(file);
    return true;
}

// Unlike LongFileExists it does not try to open a file whose attributes are refused; such a file
// answers false.
bool FileExistsNotDir(const QString& path) {
    TSearchRecW f;
    const bool found = LongFindExact(path, faAnyFile, f) == 0;
    const bool result = found && !(f.Attr & faDirectory);
    if (found) LongFindClose(f);
    return result;
}

// Works for folders as well. dateUTC is left as it was when the answer is false.
bool LongFileDateUTCOut(const QString& path, TDateTime& dateUTC) {
    TSearchRecW f;
    if (LongFindExact(path, faAnyFile, f) != 0) return false;
    dateUTC = fileTimeToDateTime(f.FindData.ftLastWriteTime);
    LongFindClose(f);
    return true;
}

TDateTime LongFileDateUTC(const QString& path) {
    TDateTime d = 0;
    return LongFileDateUTCOut(path, d) ? d : 0;
}

uint32_t LongFileGetAttr(const QString& path) { return GetFileAttributesW64(AddLongPathPrefix(path)); }

int32_t LongFileSetAttr(const QString& path, uint32_t attr) {
    // Bits outside the mask are dropped silently instead of making the call fail.
    return SetFileAttributesW64(AddLongPathPrefix(path), attr & kSettableAttributes) ? 0 : GetLastOSError();
}

bool LongDirectoryExists(const QString& path) {
    const uint32_t attr = GetFileAttributesW64(AddLongPathPrefix(path));
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) return true;
    // An existing item that is not a folder leaves no system error behind; name the case instead.
    ThreadLastOSError = attr == INVALID_FILE_ATTRIBUTES ? GetLastOSError() : oserr::DirectoryInvalid;
    return false;
}

// Tests path itself first and then each folder above it: "/a/b" leads to "/a/b", "/a" and "/".
bool AnyParentDirExists(const QString& path) {
    QString p = path;
    while (!p.isEmpty()) {
        // A URL names no local folder, though its text would pass for a relative Linux path
        // ("ftp://h" is the folder "ftp:" and then "h"); on Windows the lookup refuses such a name.
        const TPathKind kind = PathKindOf(p);
        if (kind == TPathKind::Remote) return false;
        if (kind == TPathKind::Windows) {
            // The backslash of "C:\" stays, since "C:" alone means the current folder of that
            // drive. "C:\dir\" loses its last one.
            if (p.endsWith(u'\\') && (p.size() > 3 || p[1] != u':')) p.chop(1);
        } else if (p.endsWith(u'/') && p.size() > 1) {
            p.chop(1);
        }
        if (LongDirectoryExists(p)) return true;
        const QString parent = ExtractFilePathEx(p);
        // A root is its own parent, and without this test the loop would not end there. A relative
        // name ends in the empty text instead.
        if (parent == p) return false;
        p = parent;
    }
    return false;
}

bool LongDeleteFile(const QString& path) {
    for (int attempt = 1;; ++attempt) {
        if (DeleteFileW64(AddLongPathPrefix(path))) return true;
        ThreadLastOSError = GetLastOSError();
        // Only a sharing violation is worth waiting for. After the last attempt its code stays in
        // ThreadLastOSError for the caller.
        if (ThreadLastOSError != oserr::SharingViolation || attempt == kAttempts) return false;
        std::this_thread::sleep_for(kRetryPause);
        SetLastOSError(0);
        // Otherwise a retry that succeeds would leave the earlier sharing violation behind.
        ThreadLastOSError = 0;
    }
}

bool LongRenameFile(const QString& oldName, const QString& newName) {
    if (MoveFileW64(AddLongPathPrefix(oldName), AddLongPathPrefix(newName))) return true;
    ThreadLastOSError = GetLastOSError();
    return false;
}

int32_t LongRemoveDirOnce(const QString& path) {
    return RemoveDirectoryW64(AddLongPathPrefix(path)) ? 0 : GetLastOSError();
}

bool LongRemoveDir(const QString& path) {
    int32_t code = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1) std::this_thread::sleep_for(kRetryPause);
        code = LongRemoveDirOnce(path);
        // Deleted entries that another program still holds open can keep a folder filled for a
        // moment, so only this error is tried again.
        if (code != oserr::DirNotEmpty) break;
    }
    // Puts the outcome of the last attempt into the last error; on success that is 0.
    SetLastOSError(code);
    return code == 0;
}

bool SetCurrentDirW(const QString& path) { return SetCurrentDirectoryWide(path); }

QString GetCurrentDirW() {
    QString dir;
    uint32_t size = 1000;
    for (;;) {
        const uint32_t n = GetCurrentDirectoryWide(size, dir);
        if (n == 0) return {};
        if (n < size) return dir;
        // An answer not below size is the room needed. The loop asks again because the current
        // folder can change between two calls.
        size = n;
    }
}

QString GetLongPathNameStr(const QString& path) {
    QString result;
    uint32_t size = 1000;
    for (;;) {
        const uint32_t n = GetLongPathNameW64(path, result, size);
        // When the system cannot expand the name, the caller gets back the path it gave.
        if (n == 0) return path;
        if (n < size) return result;
        size = n;
    }
}

int64_t FileSeek64(intptr_t handle, int origin, int64_t offset) { return fileapi::Seek(handle, offset, origin); }

// The answer counts from 1, with 0 for "none": for "a.b" and the delimiter "." it is 2. Callers
// can therefore use it directly as the length up to and including the delimiter.
int WideLastDelimiter(const QString& delimiters, const QString& s) {
    for (qsizetype i = s.size() - 1; i >= 0; --i) {
        const QChar c = s[i];
        if (c.isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate()) continue;
        if (c.unicode() != 0 && delimiters.contains(c)) return int(i + 1);
    }
    return 0;
}

// Looking for the zero character answers nullptr, as the loop stops before comparing it.
const char16_t* WideStrScan(const char16_t* s, char16_t c) {
    if (!s) return nullptr;
    for (; *s; ++s)
        if (*s == c) return s;
    return nullptr;
}

QString WideChangeFileExt(const QString& fileName, const QString& extension) {
    const QString delimiters =
        PathKindOf(fileName) == TPathKind::Windows ? QStringLiteral(".\\:") : QStringLiteral("./");
    int i = WideLastDelimiter(delimiters, fileName);
    // A dot counts only when no separator follows it. "dir.x/name" has "/" as its last delimiter,
    // so i moves past the end and the extension is appended; "a.txt" is cut to "a".
    if (i == 0 || fileName[i - 1] != u'.') i = int(fileName.size()) + 1;
    return fileName.left(i - 1) + extension;
}

QString ExtractFilePathEx(const QString& path) {
    switch (PathKindOf(path)) {
        case TPathKind::Remote: return QString::fromUtf8(ExtractUrlPathA(path.toUtf8()));
        case TPathKind::Windows: return windowsFilePath(path);
        case TPathKind::Posix: break;
    }
    // Without a slash lastIndexOf gives -1, so the length is 0 and the folder is empty.
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString ExtractFileNameEx(const QString& path) {
    switch (PathKindOf(path)) {
        case TPathKind::Remote: return QString::fromUtf8(ExtractUrlFileNameA(path.toUtf8()));
        // The colon counts as a delimiter, so "C:x" gives "x".
        case TPathKind::Windows: return path.mid(WideLastDelimiter(QStringLiteral("\\:"), path));
        case TPathKind::Posix: break;
    }
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString ExtractFileExtEx(const QString& path) {
    QString delimiters;
    switch (PathKindOf(path)) {
        case TPathKind::Remote: return QString::fromUtf8(ExtractUrlExtA(path.toUtf8()));
        case TPathKind::Windows: delimiters = QStringLiteral(".\\:"); break;
        case TPathKind::Posix: delimiters = QStringLiteral("./"); break;
    }
    const int i = WideLastDelimiter(delimiters, path);
    // The extension includes its dot. ".profile" is an extension as a whole, while "/a.b/c" has
    // none because its last delimiter is the slash.
    return i > 0 && path[i - 1] == u'.' ? path.mid(i - 1) : QString();
}

QString WideExtractFileDir(const QString& path) {
    if (PathKindOf(path) == TPathKind::Windows) {
        int i = WideLastDelimiter(QStringLiteral("\\:"), path);
        // The final backslash goes unless it marks a root: "C:\dir\x" gives "C:\dir", but "C:\x"
        // gives "C:\".
        if (i > 1 && path[i - 1] == u'\\' && path[i - 2] != u'\\' && path[i - 2] != u':') --i;
        return path.left(i);
    }
    int i = int(path.lastIndexOf(u'/')) + 1;
    if (i > 1 && path[i - 2] != u'/') --i;
    return path.left(i);
}

QString WideExtractFileDrive(const QString& path) {
    if (path.startsWith(u'/')) return {};  // a local Linux path has no drive ("/:x" included)
    if (path.size() >= 2 && path[1] == u':') return path.left(2);
    if (!path.startsWith(QLatin1String("\\\\"))) return {};
    // The search starts behind the two leading backslashes. "\\server\share\dir" gives
    // "\\server\share"; a text that ends earlier is returned whole.
    const qsizetype server = path.indexOf(u'\\', 2);
    if (server < 0) return path;
    const qsizetype share = path.indexOf(u'\\', server + 1);
    return share < 0 ? path : path.left(share);
}

QString ExtractShareName(const QString& path) {
    if (!path.startsWith(QLatin1String("\\\\")) || path.size() <= 2 || path[1] == u':') return {};
    const qsizetype server = path.indexOf(u'\\', 2);
    // With no backslash after the server, the server name itself is the answer.
    if (server < 0) return path.mid(2);
    const qsizetype end = path.indexOf(u'\\', server + 1);
    return end < 0 ? path.mid(server + 1) : path.mid(server + 1, end - server - 1);
}

QString WideStrToStr(const QString& s) { return s; }

QByteArray StrToUTF8(const QString& s) { return s.toUtf8(); }

bool ReplaceAllSimpleW(QString& s, const QString& find, const QString& repl) {
    if (find.isEmpty()) return false;
    // A replacement that holds the search text would be found again without end, so this case
    // makes a single pass.
    if (repl.contains(find)) {
        const bool any = s.contains(find);
        s.replace(find, repl);
        return any;
    }
    bool any = false;
    qsizetype from = 0;
    for (qsizetype i; (i = s.indexOf(find, from)) >= 0;) {
        // Text that joins up after a replacement is searched again: replacing "//" by "/" turns
        // "a////b" into "a/b", where a single pass would leave "a//b".
        s.replace(i, find.size(), repl);
        any = true;
        // A new occurrence can only begin where the replacement joins the text before it.
        from = qMax<qsizetype>(0, i - find.size() + 1);
    }
    return any;
}

int CompareWideStrLocale(const char16_t* a, const char16_t* b) { return compareLocale(a, b, false); }

int CompareWideTextLocale(const char16_t* a, const char16_t* b) { return compareLocale(a, b, true); }

// The comparison works on zero-terminated text, so whatever follows an embedded zero character is
// ignored.
int CompareWideText(const QString& a, const QString& b) { return CompareWideTextLocale(reinterpret_cast<const char16_t*>(a.utf16()), reinterpret_cast<const char16_t*>(b.utf16())); }

// Equal under the user's locale with case ignored, so texts with different characters can answer
// true.
bool SameWideText(const QString& a, const QString& b) { return CompareWideText(a, b) == 0; }

// Counts UTF-16 units, so a character stored as a surrogate pair counts as two.
int WideStrLen(const char16_t* s) {
    if (!s) return 0;
    int n = 0;
    while (s[n]) ++n;
    return n;
}
