/*
 * Gives callers Windows-style file, shell, comparison and path functions on top of fileapi and Qt.
 * Most calls that take a path run inside Redirected, which reads the thread's Wow64RedirectionOff
 * flag, switches redirection off, makes the call and switches it back. As IsWindows64 is false
 * here, both switches report success without doing anything. Results follow Windows conventions,
 * such as a needed size or 0 for failure, so callers must test them. The remaining state is per
 * thread too: the collators and the last PosCharT result.
 */
#include "foundation/wow64.h"

#include "foundation/checkpoint_log.h"
#include "foundation/long_path.h"
#include "platform/os_error.h"

#include <QCollator>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QTime>
#include <map>
#include <utility>

namespace {

// Runs once, as the initialiser of IsWindows64, so both checkpoints are logged while static
// objects are being set up.
bool detectWindows64() {
    Checkpoint(QStringLiteral("IsWindows64"));
    // A native process has no redirected view of the file system, whatever the processor.
    const bool result = false;
    Checkpoint(QStringLiteral("IsWindows64 done"));
    return result;
}

// Runs one file call with redirection switched off when the thread asks for it, and back on after
// it, also when the call raises.
template <typename Call>
auto Redirected(Call&& call) -> decltype(call()) {
    void* old = nullptr;
    // The flag is read once and the outcome kept, so the revert matches the switch even if the
    // call changes the flag. With the flag clear neither switch function is called.
    const bool switched = Wow64RedirectionOff && DisableWow64Redirection(old);
    auto revert = [&] {
        if (switched && !RevertWow64Redirection(old)) throw Exception(QStringLiteral("not RevertWowRedirection"));
    };
    try {
        // Holding the result lets the revert run before the return; call must therefore return a
        // value, not void.
        auto result = call();
        revert();
        return result;
    } catch (...) {
        revert();
        throw;
    }
}

thread_local int tPosCharT = 0;

// The two tables are read by the same index, so an entry added to one needs its partner at the
// same place in the other.
constexpr char kUpperTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\xD6\xDC\xC4";
constexpr char kLowerTable[] = "abcdefghijklmnopqrstuvwxyz\xF6\xFC\xE4";

}  // namespace

const bool IsWindows64 = detectWindows64();
thread_local bool Wow64RedirectionWanted = false;
// Per thread, so one thread's choice leaves the file calls of the others alone.
thread_local bool Wow64RedirectionOff = false;

// Must agree with RevertWow64Redirection: if this returned true and the revert false, Redirected
// would raise after a file call that had succeeded.
bool DisableWow64Redirection(void*& oldValue) {
    oldValue = nullptr;
    if (!IsWindows64) return true;
    return false;  // no system entry point to switch with
}

bool RevertWow64Redirection(void* oldValue) {
    (void)oldValue;
    if (!IsWindows64) return true;
    return false;
}

bool MoveFileExW64(const QString& existingFileName, const QString& newFileName, uint32_t flags) {
    return Redirected([&] { return fileapi::Move(existingFileName, newFileName, flags); });
}

bool CopyFileExW64(const QString& existingFileName, const QString& newFileName, TProgressRoutine progressRoutine,
                   void* data, const std::atomic<bool>* cancel, uint32_t copyFlags) {
    return Redirected(
        [&] { return fileapi::Copy(existingFileName, newFileName, progressRoutine, data, cancel, copyFlags); });
}

bool RemoveDirectoryW64(const QString& pathName) {
    return Redirected([&] { return fileapi::RemoveDirectory(pathName); });
}

// The security attributes and the template file are accepted for the signature's sake and have no
// effect on the open.
intptr_t CreateFileW64(const QString& fileName, uint32_t desiredAccess, uint32_t shareMode,
                       const void* securityAttributes, uint32_t creationDisposition, uint32_t flagsAndAttributes,
                       intptr_t templateFile) {
    (void)securityAttributes;
    (void)templateFile;
    return Redirected(
        [&] { return fileapi::Open(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes); });
}

intptr_t FindFirstFileW64(const QString& fileName, TWin32FindDataW& findFileData) {
    return Redirected([&] { return fileapi::FindFirst(fileName, findFileData); });
}

// Continues a search by its handle, with no path left to resolve, so it goes to fileapi directly;
// findFile comes from FindFirstFileW64.
bool FindNextFileW64(intptr_t findFile, TWin32FindDataW& findFileData) {
    return fileapi::FindNext(findFile, findFileData);
}

bool FindCloseW64(intptr_t findFile) { return fileapi::FindClose(findFile); }

uint32_t GetFileAttributesW64(const QString& fileName) {
    return Redirected([&] { return fileapi::GetAttributes(fileName); });
}

bool SetFileAttributesW64(const QString& fileName, uint32_t fileAttributes) {
    return Redirected([&] { return fileapi::SetAttributes(fileName, fileAttributes); });
}

bool CreateDirectoryW64(const QString& pathName, const void* securityAttributes) {
    (void)securityAttributes;
    return Redirected([&] { return fileapi::CreateDirectory(pathName); });
}

// Passes the flag with which Windows lets a move to another volume be done as a copy and a delete.
bool MoveFileW64(const QString& existingFileName, const QString& newFileName) {
    return Redirected([&] { return fileapi::Move(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED); });
}

bool CopyFileW64(const QString& existingFileName, const QString& newFileName, bool failIfExists) {
    return Redirected([&] {
        return fileapi::Copy(existingFileName, newFileName, nullptr, nullptr, nullptr,
                             failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
    });
}

bool DeleteFileW64(const QString& fileName) {
    return Redirected([&] { return fileapi::DeleteFile(fileName); });
}

// Returns 0 when the path has no attributes to read. Otherwise the path itself counts as its long
// form, since no short names are expanded.
uint32_t GetLongPathNameW64(const QString& shortPath, QString& longPath, uint32_t bufferLength) {
    return Redirected([&]() -> uint32_t {
        if (fileapi::GetAttributes(shortPath) == INVALID_FILE_ATTRIBUTES) return 0;
        const auto length = uint32_t(shortPath.size());
        // One unit is counted for the closing NUL. A path of 10 units with bufferLength 10 returns
        // 11 and leaves longPath alone; with 11 it is stored and 10 returned. A result above
        // bufferLength thus means "too small".
        if (length + 1 > bufferLength) return length + 1;
        longPath = shortPath;
        return length;
    });
}

uintptr_t SHGetFileInfoW64(const QString& path, uint32_t fileAttributes, TSHFileInfoW& info, uint32_t flags) {
    return Redirected([&]() -> uintptr_t {
        bool isDir;
        // With this flag the caller's attributes and the name's extension decide, so the file need
        // not exist. Without it a missing file returns 0 and info stays untouched.
        if (flags & SHGFI_USEFILEATTRIBUTES) {
            isDir = fileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        } else {
            const uint32_t attr = fileapi::GetAttributes(path);
            if (attr == INVALID_FILE_ATTRIBUTES) return 0;
            isDir = attr & FILE_ATTRIBUTE_DIRECTORY;
        }
        const QMimeDatabase db;
        const QMimeType type = isDir ? db.mimeTypeForName(QStringLiteral("inode/directory"))
                               : (flags & SHGFI_USEFILEATTRIBUTES)
                                   ? db.mimeTypeForFile(path, QMimeDatabase::MatchExtension)
                                   : db.mimeTypeForFile(path);
        if (flags & SHGFI_DISPLAYNAME) info.szDisplayName = ExtractFileNameEx(path);
        if (flags & SHGFI_TYPENAME) info.szTypeName = type.comment();
        if (flags & SHGFI_SYSICONINDEX) {
            // The index is a constant; the icon is identified by IconName instead.
            info.iIcon = 0;
            info.IconName = type.iconName();
        }
        return 1;
    });
}

bool SetCurrentDirectoryWide(const QString& pathName) { return fileapi::SetCurrentDirectory(pathName); }

// Same size convention as GetLongPathNameW64: buffer is written only when the directory and its
// NUL fit, and 0 means that no directory was obtained.
uint32_t GetCurrentDirectoryWide(uint32_t bufferLength, QString& buffer) {
    const QString dir = fileapi::CurrentDirectory();
    if (dir.isEmpty()) return 0;
    const auto length = uint32_t(dir.size());
    if (length + 1 > bufferLength) return length + 1;
    buffer = dir;
    return length;
}

// Returns 0 on failure, with the last error set, and otherwise 1, 2 or 3 for less, equal or
// greater. A caller that wants a signed order must rule out 0 first and then subtract CSTR_EQUAL.
int CompareStringWide(uint32_t locale, uint32_t cmpFlags, QStringView string1, QStringView string2) {
    constexpr uint32_t known = NORM_IGNORECASE | NORM_IGNORESYMBOLS | SORT_DIGITSASNUMBERS | SORT_STRINGSORT;
    if (cmpFlags & ~known) {
        SetLastOSError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT && locale != LOCALE_INVARIANT) {
        SetLastOSError(oserr::InvalidParameter);
        return 0;
    }
    // Collators are costly to build and not to be shared between threads: one per thread and kind.
    thread_local std::map<std::pair<uint32_t, uint32_t>, QCollator> collators;
    // The user and system defaults share a collator because both are built from QLocale::system().
    // SORT_STRINGSORT is masked out as it changes no collator setting, which keeps equal collators
    // from being built twice.
    const auto key = std::make_pair(locale == LOCALE_INVARIANT ? 0u : 1u, cmpFlags & ~SORT_STRINGSORT);
    auto it = collators.find(key);
    if (it == collators.end()) {
        QCollator c(locale == LOCALE_INVARIANT ? QLocale::c() : QLocale::system());
        c.setCaseSensitivity((cmpFlags & NORM_IGNORECASE) ? Qt::CaseInsensitive : Qt::CaseSensitive);
        c.setIgnorePunctuation(cmpFlags & NORM_IGNORESYMBOLS);
        c.setNumericMode(cmpFlags & SORT_DIGITSASNUMBERS);
        it = collators.emplace(key, std::move(c)).first;
    }
    const int r = it->second.compare(string1, string2);
    return r < 0 ? CSTR_LESS_THAN : r > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

// An empty text becomes a lone backslash. Otherwise the separator follows the kind of path: a
// Posix "/a" becomes "/a/", and a text that already ends in its separator is unchanged.
QString IncludeTrailingBackslashWS(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("\\");
    const QChar sep = PathKindOf(text) == TPathKind::Posix ? u'/' : u'\\';
    return text.endsWith(sep) ? text : text + sep;
}

// The folder keeps no trailing separator unless it is a root, and the extension keeps its point.
// fileName is read again after folder is written, so the two must not be the same string.
void SplitFileName(const QString& fileName, QString& folder, QString& name, QString& extension) {
    const bool windows = PathKindOf(fileName) == TPathKind::Windows;
    // cut is used as the length of the folder part, delimiter included: 7 for "C:\dir\a.txt",
    // which gives "C:\dir", "a" and ".txt".
    const int cut = WideLastDelimiter(windows ? QStringLiteral("\\:") : QStringLiteral("/"), fileName);
    folder = fileName.left(cut);
    // A root would change its meaning without its separator: "C:\" would become the drive's
    // current directory and "/" an empty text.
    const bool root = windows ? (folder.size() == 3 && folder[1] == u':') : folder.size() == 1;
    const QChar sep = windows ? u'\\' : u'/';
    if (folder.endsWith(sep) && !root) folder.chop(1);
    name = fileName.mid(cut);
    // The last point decides: "a.tar.gz" splits into "a.tar" and ".gz", while ".profile" is all
    // extension with an empty name.
    const qsizetype dot = name.lastIndexOf(u'.');
    extension = dot < 0 ? QString() : name.mid(dot);
    if (dot >= 0) name.truncate(dot);
}

// The clock is read once, so the four parts belong to the same moment. Hundredths are cut, not
// rounded: 987 ms gives 98.
void GetTimeParts(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths) {
    const QTime now = QTime::currentTime();
    hour = uint16_t(now.hour());
    minute = uint16_t(now.minute());
    second = uint16_t(now.second());
    hundredths = uint16_t(now.msec() / 10);
}

// The result tells an unset variable from one that is set but empty; value is empty in both cases.
bool GetEnvironmentVarW(const QString& name, QString& value) {
    value.clear();
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData())) return false;
    value = qEnvironmentVariable(key.constData());
    return true;
}

// Positions count from 1, so the -1 of a failed search becomes 0: 'c' in "abc" gives 3. A miss
// also overwrites the position kept for PosCharTLast.
int PosCharT(char c, const QByteArray& text) {
    tPosCharT = int(text.indexOf(c)) + 1;
    return tPosCharT;
}

int PosCharTLast() { return tPosCharT; }

// Works on the unsigned byte, because 0xE4, 0xF6 and 0xFC are negative where char is signed and
// would miss their cases.
char UpCaseUmlaut(char c) {
    const auto b = uint8_t(c);
    if (b >= 'a' && b <= 'z') return char(b - 32);
    switch (b) {
        case 0xE4: return char(0xC4);
        case 0xF6: return char(0xD6);
        case 0xFC: return char(0xDC);
        default: return c;
    }
}

char LoCaseUmlaut(char c) {
    // The closing NUL ends the search before it is compared, so a NUL passed in comes back
    // unchanged, like other bytes the table lacks.
    for (int i = 0; kUpperTable[i] != '\0'; ++i)
        if (kUpperTable[i] == c) return kLowerTable[i];
    return c;
}
