/*
 * Lists a local folder and answers existence, size, rename and delete requests through the
 * long-path helpers. A listing starts with FindFirst, which notes the folder and opens the search
 * in SR; FindNext moves that search on, and both turn SR.FindData into the caller's record through
 * FillFindRecord. FindClose ends the search and frees the record. Result codes of the listing and
 * of the existence and size checks are left in InOutRes.
 */
#include "traversal/local_folder_traverse.h"

#include "filesystem/file_list_entry.h"
#include "filesystem/hard_links.h"
#include "filesystem/reparse_points.h"
#include "filesystem/temp_files.h"
#include "foundation/folders.h"
#include "foundation/path_utils.h"
#include "foundation/wow64.h"
#include "platform/os_error.h"
#include "platform/file_names.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The thread's wish for unredirected system folders holds for the one call it is raised around.
struct RedirectionSwitch {
    // The destructor sets false rather than the earlier value, so one switch must not live inside
    // another. FindFirst therefore ends its block before FillFindRecord raises its own.
    RedirectionSwitch() { Wow64RedirectionOff = Wow64RedirectionWanted; }
    ~RedirectionSwitch() { Wow64RedirectionOff = false; }
};

}  // namespace

tZQWindowsFolderTraverse::~tZQWindowsFolderTraverse() {
    // Closes a search whose listing was given up before FindClose; the record belongs to the
    // caller and is not freed here.
    if (SR.FindHandle != INVALID_HANDLE_VALUE) LongFindClose(SR);
}

int32_t tZQWindowsFolderTraverse::ChDir(const QString& Path) {
    return fileapi::CanEnterFolder(Path);
}

bool tZQWindowsFolderTraverse::DirectoryExists(const QString& Path, bool) {
    const bool exists = LongDirectoryExists(Path);
    InOutRes = exists ? 0 : ThreadLastOSError;
    if (!exists) ErrorMsg = WindowsErrorText(int(InOutRes));
    return exists;
}

bool tZQWindowsFolderTraverse::FileExists(const QString& Path, bool NeedToKnowIfIsDirectoryViaLastFileAttributes,
                                          int32_t) {
    // Cleared first, so that a folder attribute seen afterwards comes from this call: the answer
    // false with FILE_ATTRIBUTE_DIRECTORY means a folder has that name.
    LastFileAttributes = 0;
    const bool exists = LongFileExists(Path);
    // Read before the folder check below, so the code tells about the file check.
    InOutRes = GetLastOSError();
    if (!exists && NeedToKnowIfIsDirectoryViaLastFileAttributes && LongDirectoryExists(Path))
        LastFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    return exists;
}

int64_t tZQWindowsFolderTraverse::FileSize(const QString& Path, int32_t Retries) {
    int64_t size = GetLongFileSize(Path);
    InOutRes = size < 0 ? GetLastOSError() : 0;
    // Opening the file is a second way to its size, tried only when Retries is 2 or more.
    if (size == -1 && Retries > 1) size = GetFileSizeByOpen(Path);
    return size;
}

int32_t tZQWindowsFolderTraverse::FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool, bool, bool,
                                            uint32_t, uint32_t) {
    // A failed search leaves F null. The pointer passed in is dropped without being freed, so an
    // earlier record must go through FindClose first.
    F = nullptr;
    FindingPath = Path;
    if (FindingPath.endsWith(u'/') && FindingPath.size() > 1) FindingPath.chop(1);
    if (FindingPath.endsWith(QLatin1String("/*"))) FindingPath.chop(2);
    FindingPathOK = !FindingPath.contains(u'?') && !FindingPath.contains(u'*');
    if (SR.FindHandle != INVALID_HANDLE_VALUE) LongFindClose(SR);
    int32_t code;
    {
        const RedirectionSwitch redirection;
        code = LongFindFirst(Path, int32_t(Attr), SR);
    }
    if (code == 0) FillFindRecord(F);
    InOutRes = code;
    return code;
}

int32_t tZQWindowsFolderTraverse::FindNext(PDirType& F) {
    const int32_t code = LongFindNext(SR);
    // At the end or on an error F keeps the previous item until FindClose frees it.
    if (code == 0) FillFindRecord(F);
    InOutRes = code;
    return code;
}

void tZQWindowsFolderTraverse::FindClose(PDirType& F) {
    LongFindClose(SR);
    delete F;
    F = nullptr;
}

bool tZQWindowsFolderTraverse::HandleFindClose(intptr_t hFindFile) { return FindCloseW64(hFindFile); }

void tZQWindowsFolderTraverse::FillFindRecord(PDirType& F) {
    // One record serves the whole listing, so a caller must copy what it needs before the next
    // FindNext.
    if (!F) F = new DirType;
    DirType& d = *F;
    // The record may still hold what the listing found or decoded for the item before it.
    d.Clear();
    const TWin32FindDataW& fd = SR.FindData;
    d.Attr = fd.dwFileAttributes;
    d.Time = fd.ftLastWriteTime;
    d.CreationTime = fd.ftCreationTime;
    d.Size = FindDataSize(fd);
    d.Name = fd.cFileName;
    // Linux keeps no reparse tags; a symbolic link is the one reparse point there is.
    d.ReparseTag = (d.Attr & FILE_ATTRIBUTE_REPARSE_POINT) ? IO_REPARSE_TAG_SYMLINK : 0;
    // One link with zero identity stands for "no hard-link data", and stays so for folders, links,
    // wildcard searches and failed reads.
    d.LinkCount = 1;
    d.FileIndex = 0;
    d.Device = 0;
    // Folders cannot be hard-linked; their link count only counts their subfolders.
    if (DetectHardLinks && FindingPathOK && d.ReparseTag == 0 && !(d.Attr & FILE_ATTRIBUTE_DIRECTORY) &&
        d.Name != QLatin1String(".") && d.Name != QLatin1String("..")) {
        const RedirectionSwitch redirection;
        // Read into a separate record, so a failed read cannot disturb the defaults in d.
        DirType probe;
        uint64_t device = 0;
        if (ReadHardLinkData(CombinePath(FindingPath, d.Name, u'/'), probe, device) && probe.LinkCount != 0) {
            d.LinkCount = probe.LinkCount;
            d.FileIndex = probe.FileIndex;
            d.Device = device;
        }
    }
    d.OtherName.clear();
    delete d.Attached;
    d.Attached = nullptr;
    d.EncFlags = 0;
    d.EncFlags2 = 0;
}

tRenameResult tZQWindowsFolderTraverse::RenameFolder(const QString& OldName, const QString& NewName) {
    QString target = NewName;
    // Renaming "/data/a.txt" to "b.txt" gives the target "/data/b.txt"; a name with "/" is used as
    // it stands.
    if (!NewName.contains(u'/')) target = NormalizePath(CombinePath(ExtractFilePathEx(OldName), NewName, u'/'), u'/');
    if (LongRenameFile(OldName, target)) return rrOK;
    switch (int(ThreadLastOSError)) {
    case oserr::AccessDenied:
    case oserr::SharingViolation:
    case oserr::LockViolation:
        // A refusal for lack of rights is reported the same way as a lock.
        return rrSourceLocked;
    case oserr::AlreadyExists:
        return rrDestExists;
    default:
        return rrOtherError;
    }
}

tRenameResult tZQWindowsFolderTraverse::RenameFile(const QString& OldName, const QString& NewName) {
    return RenameFolder(OldName, NewName);
}

bool tZQWindowsFolderTraverse::DeleteFile(const QString& urlpath, bool& ReallyExistedAndHasBeenDeleted) {
    // Must be asked before the deletion, since afterwards the file is gone either way. A true
    // result with this flag false means that no file was found beforehand.
    ReallyExistedAndHasBeenDeleted = LongFileExists(urlpath);
    const bool deleted = LongDeleteFile(urlpath);
    if (!deleted) ReallyExistedAndHasBeenDeleted = false;
    return deleted;
}
