// Deleting one file of either side. Every deletion of a run passes through FileDelete: those of
// entries, the removal of a destination before it is replaced, surplus older versions. It keeps the
// file as an older version, moves it into the side's folder for deleted files, sends it to the
// trash (the store's own trash on a remote side) or deletes it, in that order of preference, and
// takes the AppleDouble companion and the split parts of a ZIP package with it.
#include "run/sync_profile_run.h"

#include "filesystem/file_objects.h"
#include "filesystem/name_encoding.h"
#include "filesystem/shell_file_ops.h"
#include "filesystem/temp_files.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/remote_path.h"
#include "foundation/wow64.h"
#include "platform/os_error.h"
#include "prep/change_queue.h"
#include "run/entry_action_lines.h"
#include "traversal/ftp_folder_traverse.h"

#include <chrono>
#include <thread>

using namespace entryactions;

namespace {

// A held-open file gets five tries with a pause after each but the last, so RecycleFile sleeps at
// most 4 x 200 = 800 ms for it.
constexpr int kRecycleAttempts = 5;
constexpr int kRecyclePauseMs = 200;
// Cuts only the name in the status display on a remote side; the deletion itself works with the
// full path.
constexpr int kShownNameLimit = 500;
const QString kRemoteTrash = QStringLiteral("/dav/.Trash");

// The file is still there (through the side's walker on a remote side).
bool fileStillThere(const QString& Path, bool Remote, tZQFolderTraverse* Walker) {
    if (!Remote) return LongFileExists(Path);
    // Without a walker, or when the query throws, the answer is "still there", so the caller
    // reports 5 and not a deletion that nobody confirmed.
    if (!Walker) return true;
    try {
        return Walker->FileExists(Path, false, 0);
    } catch (...) {
        return true;
    }
}

// Time is this function's own copy, so whatever RenameFileEx writes through the two pointers stays
// here. An exception counts as a refused rename, which leaves callers one kind of failure to
// handle.
bool renameRemote(tZQFTPFolderTraverse* Walker, const QString& From, const QString& To, TFileTime Time) {
    try {
        return Walker->RenameFileEx(From, To, &Time, &Time);
    } catch (...) {
        return false;
    }
}

}  // namespace

// Starts a deletion at the top level: both recursion flags are false, so the companion and the
// split parts are taken along. The four flags stand in another order than in the overload below,
// where versions and status come before recycle and overwrite. All are bool, so the compiler does
// not notice a mix-up.
int64_t tSyncProfileRun::FileDelete(const QString& Path, const QString& BasePath, int32_t& FolderCounter,
                                    int32_t& RenameCounter, int32_t& DeleteCounter, bool Recycle, bool ForOverwrite,
                                    bool HandleVersions, bool ShowStatus, tZQFolderTraverse* Walker, TFileTime Date,
                                    bool isRight, int32_t ZipParts) {
    bool existed = false;
    return FileDelete(Path, BasePath, FolderCounter, RenameCounter, DeleteCounter, HandleVersions, ShowStatus, Recycle,
                      ForOverwrite, Date, isRight, false, false, ZipParts, existed, Walker);
}

// Returns 0 when the file is gone and 5 when it is not. Whether this call removed something is
// told apart in ReallyExistedAndHasBeenDeleted, which decides on the counter and the log line. A
// local file that was missing from the start and goes to the plain deletion gives 0, but
// DeleteCounter stays as it was.
int64_t tSyncProfileRun::FileDelete(const QString& Path, QString BasePath, int32_t& FolderCounter,
                                    int32_t& RenameCounter, int32_t& DeleteCounter, bool CanHandleMultipleVersions,
                                    bool ShowStatus, bool RecycleTheFile, bool DeleteForOverwrite, TFileTime FileDate,
                                    bool isRight, bool isADSRecursion, bool isZIPRecursion, int32_t ZIPParts,
                                    bool& ReallyExistedAndHasBeenDeleted, tZQFolderTraverse* FTPTrav) {
    ReallyExistedAndHasBeenDeleted = false;
    // A drive root such as "C:\" has three characters and keeps its backslash, because "C:" alone
    // means the current folder of that drive. A longer base loses it, so the length of BasePath
    // can be used to cut it off a file's path.
    if (BasePath.size() > 3) BasePath = RemoveTrailingBackslash(BasePath);
    // The monitor ignores this deletion, until 30 seconds after it is done.
    TIgnoreActionGuard ignore(TheMonitorThread, RealtimeFolderMode, QStringLiteral("FD"), 30);
    ignore.Add(2, Path, isRight);
    const bool remote = IsRemotePath(BasePath);
    const QString path = ProcessDestPath(Path, true, isRight, false);

    QString shownFolder, shownName;
    if (remote) {
        QString shown = PathForLog(path, false);
        if (IsRemotePath(path)) shown = URLPathPart(path);
        // For "/a/b.txt" the slash is at 2, giving "/a" and "b.txt". Without a slash the index is
        // -1, so the folder is empty and mid(0) takes the whole text as the name.
        const qsizetype slash = shown.lastIndexOf(u'/');
        shownFolder = slash >= 0 ? shown.left(slash) : QString();
        shownName = shown.mid(slash + 1).left(kShownNameLimit);
    } else {
        shownFolder = ExtractFilePathEx(path);
        shownName = ExtractFileNameEx(path);
    }
    NotifyDeletingFile(ShowStatus, shownFolder, shownName);

    int64_t result = 5;
    bool done = false, becameVersion = false;

    // An ordinary deletion skips this step when the profile uses a folder for deleted files. A
    // destination about to be replaced can still become a version then, because the folder step
    // below leaves replacements out.
    if (CanHandleMultipleVersions && MultipleVersions && (isRight || !VersioningOnlyRight) &&
        (!DoMoveDeletedFilesIntoFolder || DeleteForOverwrite)) {
        if (MakeOlderVersion(path, BasePath, FolderCounter, RenameCounter, FTPTrav, FileDate, false, isRight, nullptr,
                             true, false)) {
            // ReallyExistedAndHasBeenDeleted stays false, so a file kept as a version is neither
            // added to DeleteCounter nor logged as DELETE.
            done = becameVersion = true;
            result = 0;
        } else {
            // The profile keeps versions of this file: without one it must stay where it is.
            return fileStillThere(path, remote, FTPTrav) ? 5 : 0;
        }
    }

    if (!done && DoMoveDeletedFilesIntoFolder && !DeleteForOverwrite &&
        (isRight ? RightFolderForDeletedFilesOK : LeftFolderForDeletedFilesOK)) {
        const int32_t moved =
            MoveIntoFolderForDeletedFiles(path, BasePath, FolderCounter, RecycleTheFile, FileDate, isRight,
                                          isADSRecursion, isZIPRecursion, ReallyExistedAndHasBeenDeleted, FTPTrav);
        // A local source that has vanished leaves nothing to do, and the call ends without looking
        // for companion or split parts. After any other failure the file stays: going on to the
        // plain deletion would destroy what the folder was meant to keep.
        if (moved == oserr::FileNotFound && !remote) return 0;
        if (moved != 0) {
            RunLogLine(QStringLiteral("Moving into the folder for deleted files failed, not deleting this file."));
            return 5;
        }
        done = true;
    }

    // A failure here is not final: done stays false and the file is deleted for good below.
    if (!done && RecycleTheFile) RecycleFile(path, remote, FileDate, done, ReallyExistedAndHasBeenDeleted, FTPTrav);

    int deleteError = 0;
    if (!done) {
        if (remote) {
            tZQFTPFolderTraverse* walker = FindRemoteWalker(FTPTrav);
            // The walker found for remote work comes first, the one passed in is the fallback.
            // With neither, done becomes false and the error text empty.
            tZQFolderTraverse* deleter = walker ? walker : FTPTrav;
            try {
                done = deleter && deleter->DeleteFile(path, ReallyExistedAndHasBeenDeleted);
            } catch (...) {
                done = false;
            }
            if (!done) LastErrorMsg = walker ? walker->LastFTPError : (deleter ? deleter->ErrorMsg : QString());
        } else {
            ReallyExistedAndHasBeenDeleted = LongDeleteFile(path);
            // The error code has to be read before LongFileExists, whose own system calls can
            // overwrite it.
            deleteError = ReallyExistedAndHasBeenDeleted ? 0 : GetLastOSError();
            // Success means that the name is gone, not that the call worked, so an absent file
            // passes as done.
            done = !LongFileExists(path);
        }
    }

    // A file the folder lets nobody delete: read-only for this user, its protection is lifted.
    if (!done && !remote) {
        result = 5;
        const std::unique_ptr<tWinFile64> file = NewWinFile64();
        file->Name = path;
        const std::unique_ptr<tZQFileStat> stat = file->GetStat(false);
        if (file->isReadOnlyForMe(*stat)) {
            if (file->SetReadWriteAttr(*stat)) {
                RunLogLine(QStringLiteral("Adjusted file protection of ") + LogPath(path));
                ReallyExistedAndHasBeenDeleted = LongDeleteFile(path);
                if (!ReallyExistedAndHasBeenDeleted) {
                    const int error = GetLastOSError();
                    RunLogLine(QStringLiteral("Deletion failed with error code ") + QString::number(error) +
                               QStringLiteral(" = ") + SysErrorMessageText(true, error));
                }
                done = !LongFileExists(path);
            }
        } else {
            RunLogLine(QStringLiteral("Deletion failed (error ") + QString::number(deleteError) +
                       QStringLiteral("): ") + LogPath(path));
        }
    }

    // Counted here once, whichever way the file went.
    if (done) {
        result = 0;
        if (ReallyExistedAndHasBeenDeleted) ++DeleteCounter;
    }

    // The companion is deleted silently. A failure gets here only if the deletion call reported
    // success and the file is still present; on the right side SuppressRightSideLoggingIfError
    // hides that line too.
    if (ReallyExistedAndHasBeenDeleted && !becameVersion && !isADSRecursion &&
        !(result != 0 && isRight && SuppressRightSideLoggingIfError)) {
        if (OpenRunLog()) {
            RunLogWrite((TimingLines() ? ClockText() + QStringLiteral(": ") : QString()) + QStringLiteral("DELETE ") +
                        SideLetter(isRight) + u' ' + LogPath(path));
            LogWriteLnOrErrorCode(result);
        }
        if (SendActionsLog) LogAction(QStringLiteral("DELETE ") + SideLetter(isRight) + u' ' + PathForLog(path, true));
    }

    if (!done && result == 0) result = 5;
    if (result == 0) {
        if (SplitResourceForks && isRight && !isADSRecursion) {
            // Counters of its own keep the companion out of the caller's totals, and its result is
            // dropped, since many files have no companion. The ADS flag passed as true stops the
            // call from looking for a companion of the companion.
            int32_t folders = 0, renamed = 0, deleted = 0;
            bool existed = false;
            const QString companion = JoinPath(ExtractFilePathEx(path), AppleDoublePrefix + ExtractFileNameEx(path));
            FileDelete(companion, BasePath, folders, renamed, deleted, CanHandleMultipleVersions, ShowStatus,
                       RecycleTheFile, DeleteForOverwrite, FileDate, isRight, true, isZIPRecursion, 0, existed,
                       FTPTrav);
        }
        // Parts go through the same steps with the caller's counters, so each one really deleted
        // adds to DeleteCounter. The ZIP flag keeps a part from looking for parts of its own,
        // while its companion is still handled.
        if (ZIPParts > 0 && isRight && !isZIPRecursion && !isADSRecursion) {
            for (int32_t n = 1; n <= ZIPParts; ++n) {
                QString part;
                try {
                    part = ZipPartInfo(path, n);
                } catch (const std::exception&) {
                    break;
                }
                bool existed = false;
                const int64_t partResult = FileDelete(
                    part, BasePath, FolderCounter, RenameCounter, DeleteCounter, CanHandleMultipleVersions, ShowStatus,
                    RecycleTheFile, DeleteForOverwrite, FileDate, isRight, false, true, 0, existed, FTPTrav);
                // The first part that fails or is not reported as really deleted ends the loop:
                // with ZIPParts 3 and part 2 absent, part 3 is not tried. The result of the main
                // file stays 0 either way.
                if (partResult != 0 || !existed) break;
            }
        }
    }
    return result;
}

// Returns 0 or an error code, which FileDelete turns into its own 5. The early error returns leave
// ReallyExisted as the caller set it.
int32_t tSyncProfileRun::MoveIntoFolderForDeletedFiles(const QString& Path, const QString& BasePath,
                                                       int32_t& FolderCounter, bool RecycleTheFile, TFileTime FileDate,
                                                       bool isRight, bool isADSRecursion, bool isZIPRecursion,
                                                       bool& ReallyExisted, tZQFolderTraverse* FTPTrav) {
    // The side's folder structure is kept below the folder for deleted files; a file outside the
    // base keeps its whole path there as subfolders.
    const QString folder = isRight ? UseMoveDeletedFilesIntoFolderR : UseMoveDeletedFilesIntoFolderL;
    // With base "C:\Data" and file "C:\Data\Sub\a.txt", mid(7) leaves "\Sub\a.txt" to be put below
    // the folder. This needs the base without its trailing backslash, as FileDelete prepares it.
    const QString target = IsPathWithin(Path, BasePath, false) ? JoinPath(folder, Path.mid(BasePath.size()))
                                                               : JoinPath(folder, SanitizeFileNameChars(Path));

    if (IsRemotePath(BasePath)) {
        tZQFTPFolderTraverse* walker = FindRemoteWalker(FTPTrav);
        // A store that cannot rename keeps its file, because the caller does not delete after an
        // error from here.
        if (!walker || !walker->FTPCanRename()) return oserr::NotSupported;
        try {
            walker->FTPMakeSurePathExists(target, FolderCounter, true, true);
        } catch (const std::exception&) {
            return oserr::PathNotFound;
        }
        QString used = target;
        bool moved = renameRemote(walker, Path, used, FileDate);
        // A file of that name is there already: the one moved now takes its time into its name.
        if (!moved) {
            // The second try follows any failure, since renameRemote does not tell the reason. The
            // name is changed in place, so the log lines below show the one tried last.
            EncodeTimestampIntoName(used, FileDate, u'/', MangleUTC);
            moved = renameRemote(walker, Path, used, FileDate);
        }
        if (!isADSRecursion) {
            RunLogLine(QStringLiteral("(Moving file to ") + LogPath(used) + u')');
            if (!moved)
                RunLogLine(QStringLiteral("Moving ") + LogPath(Path) +
                           QStringLiteral("\r\n into the folder for deleted files, ") + LogPath(used) +
                           QStringLiteral(" failed.\r\nError message: ") + walker->ErrorMsg);
        }
        ReallyExisted = moved;
        return moved ? 0 : oserr::AccessDenied;
    }

    // The move does not create missing folders. The outcome is not tested here; a folder that
    // could not be made shows up as the error of the move.
    MakeSurePathExists(ExtractFilePathEx(target));
    // A file kept earlier under the same name is replaced, unlike on a remote side, where the new
    // one gets another name. MOVEFILE_COPY_ALLOWED lets the move reach another volume.
    bool moved = MoveFileExW64(Path, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
    int error = moved ? 0 : GetLastOSError();
    if (error != oserr::FileNotFound && !isADSRecursion)
        RunLogLine(QStringLiteral("(Moving file to ") + LogPath(target) + u')');
    if (!moved && error != oserr::FileNotFound) {
        TimingLine(QStringLiteral("Moving not OK, LastError=") + QString::number(error) +
                   QStringLiteral(", still exists=") + TrueFalse(LongFileExists(Path)));
        if (LongFileExists(target)) {
            TimingLine(QStringLiteral("Trying to delete destination file: ") + LogPath(target));
            int32_t renamed = 0, deleted = 0;
            bool existed = false;
            // Versions are off and the overwrite flag is on, so this call skips both the versions
            // and the folder for deleted files. Otherwise the blocking file would be moved into
            // the folder it already lies in, and the two methods would call each other again. Only
            // the trash or the plain deletion is left, and the local counters keep it out of the
            // totals.
            FileDelete(target, BasePath, FolderCounter, renamed, deleted, false, false, RecycleTheFile, true, FileDate,
                       isRight, isADSRecursion, isZIPRecursion, 0, existed, FTPTrav);
        }
        moved = MoveFileLongRetryRO(Path, target, false, error);
        TimingLine(QStringLiteral("Rename / move now OK: ") + TrueFalse(moved) + QStringLiteral(", still exists=") +
                   TrueFalse(LongFileExists(Path)));
        if (!moved && error != oserr::FileNotFound) {
            // The copy is written under a temporary name and put in place when complete.
            moved = CopyFileExW64(Path, target, nullptr, nullptr, nullptr, 0) && LongDeleteFile(Path);
            if (!moved) error = GetLastOSError();
            TimingLine(QStringLiteral("Copy + Delete OK: ") + TrueFalse(moved) + QStringLiteral(", still exists=") +
                       TrueFalse(LongFileExists(Path)));
        }
    }
    if (!moved && error != oserr::FileNotFound && !isADSRecursion)
        RunLogLine(QStringLiteral("Moving ") + LogPath(Path) +
                   QStringLiteral("\r\n into the folder for deleted files, ") + LogPath(target) +
                   QStringLiteral(" failed.") +
                   (error != 0 ? QStringLiteral("\r\nError message: ") + SysErrorMessageText(true, error) : QString()));
    ReallyExisted = moved;
    if (moved) return 0;
    // A failure without an error code must not return 0, which the caller would take for a
    // completed move.
    return error != 0 ? error : oserr::AccessDenied;
}

// Done decides whether FileDelete goes on to the plain deletion; on a remote side both outputs
// stay untouched unless the rename into the trash worked.
void tSyncProfileRun::RecycleFile(const QString& Path, bool Remote, TFileTime FileDate, bool& Done, bool& ReallyExisted,
                                  tZQFolderTraverse* FTPTrav) {
    if (Remote) {
        // A store without a trash of its own deletes for good (the plain deletion follows).
        tZQFTPFolderTraverse* walker = FindRemoteWalker(FTPTrav);
        if (walker && walker->FTPHasTrash() && renameRemote(walker, Path, kRemoteTrash, FileDate))
            Done = ReallyExisted = true;
        return;
    }
    for (int attempt = 1; attempt <= kRecycleAttempts; ++attempt) {
        try {
            ReallyExisted = ShellDeleteToRecycleBin(Path);
        } catch (const std::exception&) {
            ReallyExisted = false;
        }
        // Only a file another program holds open is worth another try.
        if (ReallyExisted || GetLastOSError() != oserr::SharingViolation || attempt == kRecycleAttempts) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRecyclePauseMs));
        // Clears the old sharing violation, so that a next attempt failing without a code of its
        // own is not mistaken for another one.
        SetLastOSError(0);
    }
    // Absence decides here too: a file that was already missing is done with ReallyExisted false,
    // and one still present after a reported success goes on to the plain deletion.
    Done = !LongFileExists(Path);
}
