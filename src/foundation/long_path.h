// The file helpers every local path passes through (find, exists, attributes, times, delete,
// rename, remove folder, current folder), the path text helpers (extension, folder, name, drive,
// share) and the locale text comparisons that file-name ordering builds on.
//
// Kinds of path. Every path text routine of the program classifies a text the same way
// (PathKindOf):
//   Remote   a URL that begins, ignoring case, with one of the eight schemes of IsRemotePath;
//            '/' is the separator.
//   Windows  a drive text (second character ':', "C:\x", "C:x") or a UNC text (beginning with
//            "\\"), as profiles imported from Windows still hold; '\' is the separator and the
//            drive and UNC rules apply.
//   Posix    everything else: a '/'-rooted local path (also "/:x", whose second character is
//            ':'), or a relative text. '/' is the separator, '/' alone is the root, '\' is an
//            ordinary character of a name, and local names compare exactly (case-sensitively).
// Routines that take a separator argument follow it for relative texts (path_utils.h says how).
//
// Paths stay in their plain form everywhere. The long-path prefix of the Windows file API has no
// Linux counterpart: AddLongPathPrefix is the identity, and the file calls themselves accept paths
// of any length the file system can hold (platform/file_api.h).
//
// Failure contract: the file helpers report failure by result (Boolean, OS error code, -1, empty)
// and, where a routine says so, in ThreadLastOSError; none raises for a missing or inaccessible
// item. Only an unexpected failure of the locale comparison raises EOSError.
#pragma once

#include "foundation/date_time.h"
#include "foundation/exceptions.h"
#include "platform/file_api.h"
#include "platform/os_error.h"

#include <QByteArray>
#include <QString>
#include <cstdint>


enum class TPathKind { Remote, Windows, Posix };
TPathKind PathKindOf(const QString& path);
TPathKind PathKindOfA(const QByteArray& path);


// Attribute filters of the find helpers.
constexpr int32_t faReadOnly = 0x01;
constexpr int32_t faHidden = 0x02;
constexpr int32_t faSysFile = 0x04;
constexpr int32_t faVolumeID = 0x08;
constexpr int32_t faDirectory = 0x10;
constexpr int32_t faArchive = 0x20;
constexpr int32_t faAnyFile = 0x1FF;

// The DOS date (high word) and time (low word), local, of a last-write file time; -1 outside the
// years 1980 to 2107. Worked out the first time it is read: a listing passes many items whose DOS
// time nobody asks for, and the local conversion is the dearest part of its record.
class TSearchRecDosTime {
public:
    operator int32_t() const;
    TSearchRecDosTime& operator=(int32_t Value) {
        FValue = Value;
        FKnown = true;
        return *this;
    }
    // The file time the value is worked out from when it is read.
    void SetFileTime(TFileTime LastWrite) {
        FLastWrite = LastWrite;
        FKnown = false;
    }

private:
    TFileTime FLastWrite = 0;
    mutable int32_t FValue = 0;
    mutable bool FKnown = true;
};

// The record of a running search. Time: DOS date (high word) and time (low word), local, of the
// last write. FindHandle is INVALID_HANDLE_VALUE when no search is open.
struct TSearchRecW {
    TSearchRecDosTime Time;
    int64_t Size = 0;
    int32_t Attr = 0;
    QString Name;
    TWin32FindDataW FindData;
    int32_t ExcludeAttr = 0;
    intptr_t FindHandle = INVALID_HANDLE_VALUE;
};

QString AddLongPathPrefix(const QString& path);

// ---- Find and test. 0 or the OS error for the find routines.
// Entries whose attributes hold hidden, system, volume-label or directory bits not asked for in
// attr are skipped.
// A folder search: the last path element is a mask ('*' and '?' match), so only a caller that
// hands a mask calls it; one named item is looked up with LongFindExact.
int32_t LongFindFirst(const QString& path, int32_t attr, TSearchRecW& f);
int32_t LongFindNext(TSearchRecW& f);
void LongFindClose(TSearchRecW& f);
// The record of exactly the item path names (not following a final symbolic link): '*', '?', '['
// and '\' are ordinary characters of its name. 0, or the OS error (2 when the item is missing or
// its attributes are filtered out as LongFindFirst filters them, 3 when its folder is missing). No
// search stays open: LongFindNext has nothing more, LongFindClose is harmless.
int32_t LongFindExact(const QString& path, int32_t attr, TSearchRecW& f);
// The routines below look up the one item path names, exactly (no mask).
// DOS date and time (local) of the last write of a file; -1 when missing, a folder, or not
// convertible.
int32_t LongFileAge(const QString& path);
// A file (not a folder) exists; a file that cannot be looked up for lack of rights counts when it
// can be opened for reading.
bool LongFileExists(const QString& path);
bool FileExistsNotDir(const QString& path);
// Last-write time in UTC (no local conversion); false / 0 when nothing is found. Folders count.
bool LongFileDateUTCOut(const QString& path, TDateTime& dateUTC);
TDateTime LongFileDateUTC(const QString& path);
// INVALID_FILE_ATTRIBUTES when missing.
uint32_t LongFileGetAttr(const QString& path);
// attr masked by 0x31B7; 0 or the OS error.
int32_t LongFileSetAttr(const QString& path, uint32_t attr);
// On false ThreadLastOSError holds the error (267 for an item that is not a folder).
bool LongDirectoryExists(const QString& path);
// The path or one of the folders above it exists as a folder; never for a URL.
bool AnyParentDirExists(const QString& path);

// ---- Change.
// Up to five attempts 200 ms apart while the file is busy (32); on false ThreadLastOSError holds
// the error of the last attempt.
bool LongDeleteFile(const QString& path);
// Never replaces an existing target (183); on false ThreadLastOSError holds the error.
bool LongRenameFile(const QString& oldName, const QString& newName);
int32_t LongRemoveDirOnce(const QString& path);
// Up to five attempts 200 ms apart while the folder is not empty (145); the thread's last OS error
// is the code of the last attempt.
bool LongRemoveDir(const QString& path);
bool SetCurrentDirW(const QString& path);
QString GetCurrentDirW();
// The input unchanged when the item cannot be found.
QString GetLongPathNameStr(const QString& path);
// origin 0 begin, 1 current, 2 end; the new position, -1 on failure (see the last OS error).
int64_t FileSeek64(intptr_t handle, int origin, int64_t offset);

// ---- Path text (no file-system access).
// Last 1-based position in s of any character of delimiters (character 0 never matches, the second
// half of a surrogate pair is skipped); 0 when none.
int WideLastDelimiter(const QString& delimiters, const QString& s);
// First c before the terminating 0; nullptr when absent (or s is nullptr).
const char16_t* WideStrScan(const char16_t* s, char16_t c);
QString WideChangeFileExt(const QString& fileName, const QString& extension);
// The folder with its final separator; remote: the URL folder.
QString ExtractFilePathEx(const QString& path);
QString ExtractFileNameEx(const QString& path);
// With the '.'; empty when none.
QString ExtractFileExtEx(const QString& path);
// The folder without its final separator unless that is a root ("C:\", "/") or follows another
// separator or a drive colon.
QString WideExtractFileDir(const QString& path);
// "C:", "\\server\share" or empty (always for a '/'-rooted text).
QString WideExtractFileDrive(const QString& path);
// The share of a UNC text ("\\server" alone gives the server); empty for other texts.
QString ExtractShareName(const QString& path);

// ---- Conversions and comparisons.
QString WideStrToStr(const QString& s);
QByteArray StrToUTF8(const QString& s);
// Replaces the first occurrence of find again and again until none is left. An empty find replaces
// nothing; a repl that contains find would never finish, so then every occurrence is replaced once.
bool ReplaceAllSimpleW(QString& s, const QString& find, const QString& repl);
// Collation of the user's locale: -1, 0, 1. A null pointer is an empty text.
int CompareWideStrLocale(const char16_t* a, const char16_t* b);
int CompareWideTextLocale(const char16_t* a, const char16_t* b);  // ignoring case
int CompareWideText(const QString& a, const QString& b);           // ignoring case
bool SameWideText(const QString& a, const QString& b);
int WideStrLen(const char16_t* s);

// Frees every item's object, then the list, and sets the variable to nullptr.
template <class List>
void FreeStringListAndObjects(List*& list) {
    if (!list) return;
    for (int i = 0; i < list->Count(); ++i) delete list->Objects(i);
    delete list;
    list = nullptr;
}
