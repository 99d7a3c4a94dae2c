// Per-thread switches for the real (not redirected) file system, and the thin file-call wrappers
// that honour them, plus a few small routines that live beside them.
//
// A native Linux process sees one file system: there is no redirected view to switch off. The two
// thread flags are kept because the copy code, the file objects and the folder walkers set and clear
// them around their calls; switching redirection off is a successful no-op, and the wrappers reduce
// to the plain Linux file calls of platform/file_api.h (with the Windows arguments and results the
// callers expect). A wrapper returns the file call's result unchanged and leaves its error as the
// thread's last OS error; the only thing raised here is "not RevertWowRedirection".
#pragma once

#include "platform/file_api.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <atomic>
#include <cstdint>

// Whether the process runs under a 32-bit-on-64-bit layer with a redirected system folder. Fixed at
// start-up; false on Linux.
extern const bool IsWindows64;

// The thread works on the real file system: set (never cleared) by runs, copiers and walkers.
extern thread_local bool Wow64RedirectionWanted;
// The wrappers switch redirection off around their call while this is set; file objects copy
// Wow64RedirectionWanted into it just before a call and clear it right after.
extern thread_local bool Wow64RedirectionOff;

// True without doing anything when IsWindows64 is false; false when the system offers no switch.
bool DisableWow64Redirection(void*& oldValue);
bool RevertWow64Redirection(void* oldValue);

// ---- Wrappers. Handles are those of platform/file_api.h (INVALID_HANDLE_VALUE on failure).
// Security attributes and template handles have no Linux meaning and are ignored.
bool MoveFileExW64(const QString& existingFileName, const QString& newFileName, uint32_t flags);
bool CopyFileExW64(const QString& existingFileName, const QString& newFileName, TProgressRoutine progressRoutine,
                   void* data, const std::atomic<bool>* cancel, uint32_t copyFlags);
bool RemoveDirectoryW64(const QString& pathName);
intptr_t CreateFileW64(const QString& fileName, uint32_t desiredAccess, uint32_t shareMode,
                       const void* securityAttributes, uint32_t creationDisposition, uint32_t flagsAndAttributes,
                       intptr_t templateFile);
intptr_t FindFirstFileW64(const QString& fileName, TWin32FindDataW& findFileData);
bool FindNextFileW64(intptr_t findFile, TWin32FindDataW& findFileData);
bool FindCloseW64(intptr_t findFile);
uint32_t GetFileAttributesW64(const QString& fileName);
bool SetFileAttributesW64(const QString& fileName, uint32_t fileAttributes);
bool CreateDirectoryW64(const QString& pathName, const void* securityAttributes);
// Moves without replacing an existing target; a file may cross file systems.
bool MoveFileW64(const QString& existingFileName, const QString& newFileName);
bool CopyFileW64(const QString& existingFileName, const QString& newFileName, bool failIfExists);
bool DeleteFileW64(const QString& fileName);
// There are no short names: an existing item's long name is the path itself. Returns the length
// written into longPath, the size needed (with the terminating 0) when bufferLength is too small,
// or 0 when the item does not exist.
uint32_t GetLongPathNameW64(const QString& shortPath, QString& longPath, uint32_t bufferLength);

// The shell's description of a file. There is no system image list: iIcon stays 0 and IconName
// holds the icon-theme name of the file's type.
struct TSHFileInfoW {
    intptr_t hIcon = 0;
    int32_t iIcon = 0;
    uint32_t dwAttributes = 0;
    QString szDisplayName;
    QString szTypeName;
    QString IconName;
};
constexpr uint32_t SHGFI_USEFILEATTRIBUTES = 0x10;
constexpr uint32_t SHGFI_DISPLAYNAME = 0x200;
constexpr uint32_t SHGFI_TYPENAME = 0x400;
constexpr uint32_t SHGFI_SYSICONINDEX = 0x4000;
// Non-zero on success. With SHGFI_USEFILEATTRIBUTES the item need not exist: the type follows from
// the name and fileAttributes (FILE_ATTRIBUTE_DIRECTORY for a folder); otherwise a missing item gives 0.
uintptr_t SHGetFileInfoW64(const QString& path, uint32_t fileAttributes, TSHFileInfoW& info, uint32_t flags);

bool SetCurrentDirectoryWide(const QString& pathName);
// The current folder into buffer and its length, or the size needed (with the terminating 0) when
// bufferLength is too small; 0 on failure.
uint32_t GetCurrentDirectoryWide(uint32_t bufferLength, QString& buffer);

constexpr uint32_t LOCALE_INVARIANT = 0x7F;
constexpr uint32_t LOCALE_USER_DEFAULT = 0x400;
constexpr uint32_t LOCALE_SYSTEM_DEFAULT = 0x800;
constexpr uint32_t NORM_IGNORECASE = 0x1;
constexpr uint32_t NORM_IGNORESYMBOLS = 0x4;
constexpr uint32_t SORT_DIGITSASNUMBERS = 0x8;
constexpr uint32_t SORT_STRINGSORT = 0x1000;
constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;
constexpr int ERROR_INVALID_FLAGS = 1004;
// Locale collation (ICU): CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN; 0 with the last OS error
// 1004 for flags other than the four above, 87 for a locale other than the three above.
int CompareStringWide(uint32_t locale, uint32_t cmpFlags, QStringView string1, QStringView string2);

// ---- Small routines.

// Appends the separator unless the text already ends with one: '/' for local Linux texts, '\' for
// drive, UNC and URL texts and for an empty text, which gives "\" (see PathKindOf in long_path.h).
QString IncludeTrailingBackslashWS(const QString& text);
// Folder (without its final separator unless it is a root such as C:\ or /), name without
// extension, and extension (from the last '.' of the name on). The separator follows PathKindOf.
void SplitFileName(const QString& fileName, QString& folder, QString& name, QString& extension);
// The local clock; hundredths = milliseconds div 10.
void GetTimeParts(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths);
// The variable's value as stored (nothing inside it expanded); false and an empty value when unset.
bool GetEnvironmentVarW(const QString& name, QString& value);
// 1-based position of the first c in text, 0 when absent; also kept for PosCharTLast().
int PosCharT(char c, const QByteArray& text);
int PosCharTLast();
// a..z and the Latin-1 umlauts ä ö ü to upper case; every other byte unchanged.
char UpCaseUmlaut(char c);
// A..Z and Ä Ö Ü to lower case; every other byte unchanged.
char LoCaseUmlaut(char c);
