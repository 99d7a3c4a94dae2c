/*
 * Creates folder chains, lists and counts folder entries, measures and moves files, and looks up
 * volume data, mostly through the long-path wrappers. Several routines leave details beside their
 * result in thread-local variables: the path creation error, the attributes of the last size
 * query, the volume's serial and flags. The next such call on the same thread overwrites them, so
 * a caller has to read them at once.
 */
#include "foundation/folders.h"

#include "foundation/basics.h"
#include "foundation/long_path.h"
#include "foundation/network_paths.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/remote_path.h"
#include "foundation/text_file.h"
#include "foundation/wow64.h"
#include "platform/os_error.h"
#include "platform/volumes.h"

#include <algorithm>

thread_local uint32_t LastVolumeSerial = 0;
thread_local uint32_t LastFileSystemFlags = 0;
thread_local uint32_t LastSizeQueryAttributes = 0;
// 0 after a success, also when the folder was already there. When a parent could not be made, it
// keeps the error of the level that failed.
thread_local int LastPathCreationError = 0;

namespace {

constexpr int kErrorDevNotExist = 55;
constexpr int kErrorInvalidName = 123;
constexpr int kMaxVolumeDepth = 10;

// The search record GetLongFileSize fills, one per thread.
thread_local TSearchRecW tSizeSearch;

// One line into the thread's run log while it is open; a line that cannot be written marks the
// run log closed, so that the run stops writing into a broken log.
void runLogLine(const QString& line) {
    if (!ThreadRunLogFile || !RunLogOpen) return;
    ThreadRunLogFile->Writeln(QStringView(line));
    if (IOResult() != 0) RunLogOpen = false;
}

QChar separatorOf(const QString& path) { return PathKindOf(path) == TPathKind::Windows ? u'\\' : u'/'; }

// The length up to which a final separator belongs to a root: "C:\" for drive texts, "/" else.
qsizetype rootLength(const QString& path) { return PathKindOf(path) == TPathKind::Windows ? 3 : 1; }

bool isDotName(const QString& name) { return name == u"." || name == u".."; }

}  // namespace

// Recurses up to the nearest existing folder and creates on the way back. For "C:\a\b" with only
// "C:\" present it makes "C:\a", then "C:\a\b", appends them to created in that order and adds 2
// to count. count is never reset here, so the caller sets its start value. Folders made before a
// failure stay on disk and stay counted.
bool MakeSurePathExists(const QString& path, int& count, QStringList* created) {
    LastPathCreationError = 0;
    // Also ends the recursion for a relative name without a separator, whose parent is the empty
    // text.
    if (path.isEmpty()) return true;
    if (IsRemotePath(path)) {
        SetLastOSError(kErrorDevNotExist);
        LastPathCreationError = kErrorDevNotExist;
        runLogLine(QStringLiteral("Error - ZQUtils.MakeSurePathExists called for a FTP/HTTP path."));
        return false;
    }
    const QChar sep = separatorOf(path);
    const qsizetype rootLen = rootLength(path);
    QString p = path;
    // "C:\a\" becomes "C:\a", so that the search for the parent does not stop at the folder's own
    // final separator. The length test keeps "C:\" and "/" whole.
    if (p.size() > rootLen && p.endsWith(sep)) p.chop(1);
    if (LongDirectoryExists(p)) return true;
    // A root cannot be created. Without this stop a missing "C:\" would recurse without end,
    // because its parent works out as "C:\" again.
    if (IsRootFolder(p)) {
        SetLastOSError(kErrorDevNotExist);
        LastPathCreationError = kErrorDevNotExist;
        return false;
    }

    QString parent = p;
    while (!parent.isEmpty() && !parent.endsWith(sep)) parent.chop(1);
    if (parent.endsWith(sep) && parent.size() > rootLen) parent.chop(1);

    if (MakeSurePathExists(parent, count, created)) {
        const bool made = LongCreateDir(p);
        LastPathCreationError = made ? 0 : GetLastOSError();
        if (made) {
            if (created) created->append(p);
            ++count;
            return true;
        }
        // Another thread or process made it in the meantime: the caller gets the folder it wants.
        if ((LastPathCreationError == oserr::AlreadyExists || LastPathCreationError == oserr::FileExists) &&
            LongDirectoryExists(p)) {
            LastPathCreationError = 0;
            return true;
        }
        return false;
    }
    const int error = GetLastOSError();
    // Each level whose parent failed reports for itself: with the drive missing, "C:\a\b" gives
    // one line for "C:\a" (accessing "C:\") and then one for "C:\a\b" (creating "C:\a").
    runLogLine(QStringLiteral("Cannot create ") + p + QStringLiteral(" (Error ") + QString::number(error) +
               (IsRootFolder(parent) ? QStringLiteral(" accessing ") : QStringLiteral(" creating ")) +
               parent + u')');
    return false;
}

bool MakeSurePathExists(const QString& path) {
    int scratch = 0;
    return MakeSurePathExists(path, scratch, nullptr);
}

bool LongCreateDir(const QString& path) { return CreateDirectoryW64(AddLongPathPrefix(path), nullptr); }

bool LongIsDirectory(const QString& path) {
    const uint32_t attr = LongFileGetAttr(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass as a folder.
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// Gives the size of a file, -2 for a folder and -1 when nothing is found. The time and the
// attributes are zeroed before the search, so a failed query leaves no values of an earlier one
// behind.
int64_t sizeFound(const QString& path, bool exact, TFileTime* lastWrite) {
    int64_t result = -1;
    if (lastWrite) *lastWrite = 0;
    LastSizeQueryAttributes = 0;
    const int32_t code =
        exact ? LongFindExact(path, faAnyFile, tSizeSearch) : LongFindFirst(path, faAnyFile, tSizeSearch);
    if (code == 0) {
        LastSizeQueryAttributes = uint32_t(tSizeSearch.Attr);
        result = (tSizeSearch.Attr & faDirectory) ? -2 : tSizeSearch.Size;
        if (lastWrite) *lastWrite = tSizeSearch.FindData.ftLastWriteTime;
        LongFindClose(tSizeSearch);
    }
    return result;
}

}  // namespace

int64_t GetLongFileSize(const QString& path, TFileTime* lastWrite) { return sizeFound(path, true, lastWrite); }

// When several entries match, the first one found is measured; sizes are not added up.
int64_t GetLongFileSizeOfMask(const QString& mask, TFileTime* lastWrite) { return sizeFound(mask, false, lastWrite); }

int GetFileNameList(const QString& mask, int32_t attr, TZQWideFiles& list) {
    list.clear();
    TSearchRecW f;
    if (LongFindFirst(mask, attr, f) == 0) {
        do {
            if (isDotName(f.Name)) continue;
            // Unless attr is faAnyFile, the folder bit has to agree with the request: with
            // faDirectory only folders stay, without it only files.
            if (attr != faAnyFile && ((f.Attr & faDirectory) != 0) != ((attr & faDirectory) != 0)) continue;
            list.append(f.Name);
        } while (LongFindNext(f) == 0);
        LongFindClose(f);
    }
    // Taken before duplicates are dropped, so the result can be larger than the list.
    const int found = int(list.size());
    // Ordered as a list that ignores case orders; names that differ in case are two items on
    // Linux, so they stay, in a fixed order among themselves.
    std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        const int c = CompareWideText(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    // std::unique drops only neighbours. The tie-break by a < b brings identical names together;
    // without it "A", "a", "A" could keep that order and both copies of "A".
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return found;
}

// Looks at direct subfolders and stops at limit, so a limit of 1 is a cheap test for whether there
// is one. A folder that cannot be searched also gives 0.
int CountSubfolders(const QString& folder, int limit) {
    int count = 0;
    if (limit <= 0) return 0;
    TSearchRecW f;
    if (LongFindFirst(NormalizePath(IncludeTrailingBackslashWS(folder) + u'*', u' '), faDirectory, f) != 0) return 0;
    do {
        if ((f.Attr & faDirectory) && !isDotName(f.Name)) ++count;
    } while (count < limit && LongFindNext(f) == 0);
    LongFindClose(f);
    return count;
}

bool MoveFileLong(const QString& oldName, const QString& newName, bool replace, int& error) {
    // Without replace neither flag is set, so the move is also not allowed to fall back to
    // copying, which a move to another volume needs.
    const uint32_t flags = replace ? (MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) : 0;
    const bool ok = MoveFileExW64(AddLongPathPrefix(oldName), AddLongPathPrefix(newName), flags);
    error = ok ? 0 : GetLastOSError();
    return ok;
}

int64_t GetVolumeTotalSize(const QString& path) {
    int64_t available = 0, total = 0, free = 0;
    return GetDiskFreeSpace(UNCRootWithBackslash(path), available, total, free) ? total : 0;
}

void GetVolumeNameAndSerial(const QString& path, const QString& alt1, const QString& alt2, const QString& alt3,
                            int depth, QString& name) {
    name.clear();
    const QString trimmed = TrimBlanks(path);
    QString root;
    if (trimmed.startsWith(u'/')) {
        // The volume of a local Linux path begins at its mount point, which may be "/" itself.
        TMountEntry mount;
        if (FindMountOfPath(trimmed, mount)) root = mount.MountPoint;
    } else {
        root = ExtractRootPath(trimmed);
        // On Windows "C:" alone means the current folder of that drive; the backslash makes it the
        // root.
        if (root.size() == 2 && root[1] == u':') root += u'\\';
        if (root.size() <= 1) root.clear();
    }
    if (root.isEmpty()) {
        name.clear();
        LastVolumeSerial = 0;
        LastFileSystemFlags = 0;
        return;
    }
    TVolumeInformation info;
    const bool ok = GetVolumeInformation(root, info);
    LastVolumeSerial = ok ? info.Serial : 0;
    LastFileSystemFlags = ok ? info.FileSystemFlags : 0;
    if (ok) {
        name = info.Name;
        return;
    }
    if (GetLastOSError() != kErrorInvalidName || depth >= kMaxVolumeDepth) return;
    QString first = alt1;
    if (first.isEmpty() && depth == 0) first = QStringLiteral("C:\\");
    if (first.isEmpty()) return;
    // A root the system calls invalid may be a relative one: ask again from the next folder.
    const QString saved = GetCurrentDirW();
    SetCurrentDirW(first);
    // The alternatives move up one place with each retry: given "C:\", "D:\" and "E:\", the
    // question is asked from each in turn, and after the third retry none is left and the search
    // ends.
    GetVolumeNameAndSerial(path, alt2, alt3, QString(), depth + 1, name);
    if (!saved.isEmpty()) SetCurrentDirW(saved);
}

QString FindDriveByVolumeName(const QString& volumeName) {
    QList<TMountEntry> table;
    if (!ReadMountTable(table)) return QString();
    for (const TMountEntry& mount : table) {
        // Touching an automount point would mount it; what it mounts appears as its own entry.
        if (IsAutomountPoint(mount)) continue;
        QString name;
        GetVolumeNameAndSerial(mount.MountPoint, QStringLiteral("C:\\"), QStringLiteral("D:\\"),
                               QStringLiteral("E:\\"), 0, name);
        // The first match in mount table order wins, and LastVolumeSerial and LastFileSystemFlags
        // then describe that volume.
        if (name.compare(volumeName, Qt::CaseInsensitive) == 0) return mount.MountPoint;
    }
    return QString();
}

int64_t GetFreeDiskSpace(const QString& path) {
    int64_t available = 0, total = 0, free = 0;
    // Returns the available figure, not the free one. A result of 0 can mean a full volume or a
    // failed query.
    return GetDiskFreeSpace(path, available, total, free) ? available : 0;
}
