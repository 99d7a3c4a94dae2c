// Folder actions of the copy phase: folder entries are not copied but made on the side or sides
// their mode copies to, moved, renamed, queued for deletion at the end of the phase, given the
// letter case or the metadata of the other side.
//
// A folder rename never replaces a folder at the target, not even an empty one (the walker's
// rename refuses); a taken target makes the entries below move one by one instead.
#include "run/sync_profile_run.h"

#include "copy/copy_log_lines.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "foundation/system_info.h"
#include "prep/change_queue.h"
#include "run/run_exception_texts.h"
#include "run/run_log_lines.h"
#include "traversal/ftp_folder_traverse.h"

namespace {

// Carries out the planned action of one folder entry per DirAction call, using the paths that
// CopyPhase holds for it. Creation runs through CreateSideFolder, which reads the entry from
// FDirEntry and leaves its outcome in FFolderCreated, where the rename code picks it up. Deletions
// and emptied source folders are only put on the removal lists of their side. At the end a planned
// mode moves from CopyMode to DoneCopyMode, so the same action is not planned any longer.
constexpr TCopyModes kCreatesRight = {cmLeftToRight, cmLeftToRightAfterRename, cmRenameLeftCopyBoth,
                                      cmRenameRightCopyBoth};
constexpr TCopyModes kCreatesLeft = {cmRightToLeft, cmRightToLeftAfterRename, cmRenameLeftCopyBoth,
                                     cmRenameRightCopyBoth};
constexpr TCopyModes kMetadataModes = {cmAdjustFolderTime, cmOwner, cmGroup, cmPermissions,
                                       cmOwnPerm,          cmGrpPerm, cmAttributes};

QString modeName(TCopyMode Mode) { return QString::fromLatin1(CopyModeNames[Mode]); }

QString logPath(const QString& Path) { return PathForLog(Path, false); }

// The rename target holds a folder part: a path from the base rather than a new name in the
// same parent folder.
bool targetHasFolder(const QString& Target) { return Target.contains(u'/'); }

QString joined(const QString& A, const QString& B) { return NormalizePath(CombinePath(A, B, u' '), u' '); }

}  // namespace

void tSyncProfileRun::DirAction(PFileListEntry Entry) {
    // Has to be set before a folder is created, because CreateRightFolder and CreateLeftFolder
    // take no entry and read this field.
    FDirEntry = Entry;
    RunCheckpoint(QStringLiteral("DirAction ") + CopyPhase->RelPath);
    if (Entry->DoneCopyMode == cmNot || Entry->DoneCopyMode == cmUnsuccessful)
        NotifyProcessingFile(QStringLiteral("Processing ") + CopyPhase->RelPath, false, false, true, true, false);
    CopyTraceLine(QStringLiteral(": DirAction ") + modeName(Entry->CopyMode) + QStringLiteral(", UseZipPackages=") +
                  (UseZIPPackages ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));

    // The folder's record on both volumes, with the time of the side copied from.
    const auto recordOnBothVolumes = [&] {
        if (!Database) return;
        // Both volumes get the same time. In a run that is not left to right, that is the right
        // side's.
        const TFileTime time = LeftToRight ? Entry->LeftTime : Entry->RightTime;
        DbMakeSurePathExists(CopyPhase->RelPath, false, time);
        DbMakeSurePathExists(CopyPhase->RelPath, true, time);
    };

    // The two modes that copy both ways are in both sets, so cmRenameLeftCopyBoth makes the right
    // folder and then the left one. The switch below has nothing more to do for the creating
    // modes.
    if (kCreatesRight.Contains(Entry->CopyMode)) CreateRightFolder();
    if (kCreatesLeft.Contains(Entry->CopyMode)) CreateLeftFolder();

    switch (Entry->CopyMode) {
    case cmMove: MoveFolderEntry(Entry); break;
    case cmRename: RenameFolderEntry(Entry); break;
    case cmDelete:
    case cmDeleteFromSource: QueueFolderDeletion(Entry); break;
    case cmAdjustCase: {
        TEntryActionContext action = CurrentEntryActionContext();
        action.NowCopyMode = Entry->CopyMode;
        AdjustNameCase(action, Entry, CopyPhase->LeftPath, CopyPhase->RightPath);
        // The action context is a local object, so its result has to be carried back to the phase
        // by hand.
        CopyPhase->ResultCode = action.ResultCode;
        recordOnBothVolumes();
        break;
    }
    default:
        if (kMetadataModes.Contains(Entry->CopyMode) && IsWinNT4OrLater) {
            // When folder properties are to be set later, only the cpkFolders pass includes the
            // ACL; otherwise every pass does.
            const bool withACL = !SetFolderPropsLater || CopyPhase->PassIndex == cpkFolders;
            const QString reason = modeName(Entry->CopyMode);
            if (LeftToRight) {
                CreateOrMatchFolder(CopyPhase->LeftPath, CopyPhase->RightPath, SR->FoldersCreatedR, Entry->CopyMode,
                                    withACL, QStringLiteral("Dir Action 3 ") + reason, true, Entry);
            } else {
                CreateOrMatchFolder(CopyPhase->RightPath, CopyPhase->LeftPath, SR->FoldersCreatedL, Entry->CopyMode,
                                    withACL, QStringLiteral("Dir Action 4 ") + reason, false, Entry);
            }
            recordOnBothVolumes();
        }
        break;
    }

    // A successful rename has already set both fields and arrives here with cmNot, so its cmRename
    // is kept.
    if (Entry->CopyMode != cmNot) {
        Entry->DoneCopyMode = Entry->CopyMode;
        Entry->CopyMode = cmNot;
    }
    CopyTraceLine(QStringLiteral(": End of DirAction"));
}

// Makes the target folder on the side where the entry exists, the left one being tested first, and
// leaves the old folder to the removal list. The folder is listed with Must false, which does not
// weaken an existing Must of the same path.
void tSyncProfileRun::MoveFolderEntry(PFileListEntry Entry) {
    if (!Entry->GetFlag5() || Entry->GetConflictReason().isEmpty()) return;
    if (Entry->GetLeftExists()) {
        SyncMakeSurePathExists(CopyPhase->MoveTargetLeft, SR->FoldersCreatedL, false, true);
        if (RemoveEmptyFolders) RemoveFoldersListAdd(RemoveFoldersListL.get(), CopyPhase->LeftPath, false);
    } else {
        SyncMakeSurePathExists(CopyPhase->MoveTargetRight, SR->FoldersCreatedR, true, true);
        if (RemoveEmptyFolders) RemoveFoldersListAdd(RemoveFoldersListR.get(), CopyPhase->RightPath, false);
    }
}

void tSyncProfileRun::RenameFolderEntry(PFileListEntry Entry) {
    // Despite the getter's name, this is the new name or the new path from the base.
    const QString target = Entry->GetConflictReason();
    if (!Entry->GetFlag5() || target.isEmpty() || Entry->GetFlag2()) return;
    // Starts as a failure, so an entry on neither side or a side without a walker ends in the
    // fallback at the bottom.
    tRenameResult result = rrOtherError;
    QString errorText;
    // A target "b" is a rename within the same parent and is passed on as the bare name; "x/b" is
    // a move and needs the full target path.
    const bool withFolder = targetHasFolder(target);
    const bool onRight = Entry->GetRightExists();
    const bool onLeft = Entry->GetLeftExists();

    // The folder that is to hold the target must exist first.
    if (onRight) {
        SyncMakeSurePathExists(ExtractFilePathEx(CopyPhase->MoveTargetRight), SR->FoldersCreatedR, true, true);
        MoveFrom = CopyPhase->RightPath;
        MoveTo = withFolder ? CopyPhase->MoveTargetRight : target;
    } else if (onLeft) {
        SyncMakeSurePathExists(ExtractFilePathEx(CopyPhase->MoveTargetLeft), SR->FoldersCreatedL, false, true);
        MoveFrom = CopyPhase->LeftPath;
        MoveTo = withFolder ? CopyPhase->MoveTargetLeft : target;
    }
    // The monitor ignores the rename, until 10 seconds after it: a bare new name by the old name's
    // rename, a move by the old name's disappearance and the new name's appearance.
    TIgnoreActionGuard ignore(TheMonitorThread, RealtimeFolderMode, QStringLiteral("FR"), 10);
    if (onRight || onLeft) {
        if (withFolder) {
            ignore.Add(2, MoveFrom, onRight);
            ignore.Add(1, MoveTo, onRight);
        } else {
            ignore.Add(4, MoveFrom, onRight);
        }
    }

    try {
        tZQFolderTraverse* walker = onRight ? RightTraverser.get() : LeftTraverser.get();
        if (onRight || onLeft) {
            if (walker && walker->DirectoryExists(MoveFrom, false)) {
                result = walker->RenameFolder(MoveFrom, MoveTo);
            } else {
                // The folder is gone under its old name: the target is made instead.
                CopyPhase->RightPath = CopyPhase->MoveTargetRight;
                CopyPhase->LeftPath = CopyPhase->MoveTargetLeft;
                CopyPhase->RelPath = CopyPhase->MoveTargetRel;
                // CreateSideFolder takes its paths from CopyPhase and its mode from the entry, so
                // both are switched to the target before the call.
                Entry->CopyMode = onRight ? cmLeftToRight : cmRightToLeft;
                if (onRight) CreateRightFolder();
                else CreateLeftFolder();
                // Creation can also be skipped or refused. Then the result stays an error and the
                // children are moved one by one.
                if (FFolderCreated) result = rrOK;
            }
        }
    } catch (const std::exception& E) {
        result = rrOtherError;
        errorText = ExceptionMessage(E);
    }

    if (result == rrOK) {
        {
            // The inner block ends this guard right after the counters, before the logging and the
            // database work.
            const TResultsChanging changing(*SR);
            if (onLeft) ++SR->FoldersRenamedL;
            if (onRight) ++SR->FoldersRenamedR;
        }
        // Both captions are 14 characters wide, the shorter one padded with two spaces.
        // Right-justifying "to" to 14 puts the second path exactly under the first.
        RunLogLine((withFolder ? QStringLiteral("Moved folder  ") : QStringLiteral("Renamed folder")) + u' ' +
                   logPath(MoveFrom) + QStringLiteral("\r\n") + QStringLiteral("to").rightJustified(14) + u' ' +
                   logPath(MoveTo));
        if (Database) {
            try {
                // Held over the delete and both inserts, so that they stay together. The called
                // methods take the same lock again, so it must allow nesting within one thread.
                const TDBLock lock(*Database, QStringLiteral("RenameFolder"));
                DbDeleteAllEntriesOfFolder(CopyPhase->RelPath);
                // Comes before the new records because both of them use LeftTime, even for a
                // folder that existed on the right only.
                Entry->CompleteMissingSide();
                DbMakeSurePathExists(CopyPhase->MoveTargetRel, false, Entry->LeftTime);
                DbMakeSurePathExists(CopyPhase->MoveTargetRel, true, Entry->LeftTime);
            } catch (const std::exception& E) {
                // A database error is reported but does not undo the rename: the children and the
                // entry are still adjusted to the new place.
                ReportDatabaseException(E);
            }
        }
        // Runs while the entry still carries its old name and relative folder; these change just
        // below.
        AdjustChildrenAfterRenamedParent(CopyPhase->EntryIndex);
        if (withFolder) {
            // For "x/y/b" the last slash is at 3, which gives the name "b" and the relative folder
            // "x/y".
            const qsizetype slash = target.lastIndexOf(u'/');
            Entry->SetName(target.mid(slash + 1));
            Entry->SetRelativeFolder(target.left(slash));
            Entry->NormalizeFolderPath();
        } else {
            Entry->SetName(target);
        }
        // Set here because a folder made in place of the rename has left a copy mode in the entry,
        // which DirAction would otherwise record as the finished action.
        Entry->CopyMode = cmNot;
        Entry->DoneCopyMode = cmRename;
        return;
    }

    // The caption is 28 characters without its final space, so "to" and the error text are padded
    // to 28 to line up with the first path.
    QString lines = QStringLiteral("Cannot move or rename folder ") + logPath(MoveFrom) + QStringLiteral("\r\n") +
                    QStringLiteral("to").rightJustified(28) + u' ' + logPath(MoveTo);
    if (!errorText.isEmpty()) lines += QStringLiteral("\r\n") + QString(28, u' ') + u' ' + errorText;
    RunLogLine(lines);
    RunLogLine(QStringLiteral("Child items will be moved individually instead."));
    AdjustChildrenToMoveIndividuallyForParent(CopyPhase->EntryIndex, false);
}

// Removes nothing itself. A side counts only if the folder exists there and its walker can delete
// folders; an entry whose mode equals its done mode has been queued before and is left alone.
void tSyncProfileRun::QueueFolderDeletion(PFileListEntry Entry) {
    const bool leftCan = Entry->GetLeftExists() && LeftTraverser && LeftTraverser->CanDeleteFolders();
    const bool rightCan = Entry->GetRightExists() && RightTraverser && RightTraverser->CanDeleteFolders();
    if (!(leftCan || rightCan) || Entry->CopyMode == Entry->DoneCopyMode) return;

    const QString rightShown = logPath(joined(CopyPhase->RightFolder, Entry->GetName()));
    // Only a question that was asked and answered with no stops the deletion. If it was never
    // asked, the folder is queued.
    if (ProblemAsked[pkDeletion] && !ProblemDecision[pkDeletion]) {
        const QString reason = RunningUnattended
                                   ? QStringLiteral("confirmation to delete files is missing in profile's Safety settings")
                                   : QStringLiteral("confirmation denied by user");
        RunLogLine(QStringLiteral("Folder not deleted ") + rightShown + QStringLiteral(" (") + reason + u')');
        return;
    }
    // With cmDeleteFromSource the source side is queued even if the entry is not marked as
    // existing there, provided the check at the top let the entry through.
    const bool fromSource = Entry->CopyMode == cmDeleteFromSource;
    if ((Entry->GetRightExists() || (fromSource && RightToLeft)) && RightTraverser &&
        RightTraverser->CanDeleteFolders()) {
        // The list returns true only for a path it did not hold yet, so the line is logged once.
        // Adding an already listed path with Must true still raises its flag.
        if (RemoveFoldersListAdd(RemoveFoldersListR.get(), CopyPhase->RightPath, true))
            RunLogLine(QStringLiteral("Folder deletion will be attempted: ") + rightShown);
    }
    if ((Entry->GetLeftExists() || (fromSource && LeftToRight)) && LeftTraverser && LeftTraverser->CanDeleteFolders()) {
        if (RemoveFoldersListAdd(RemoveFoldersListL.get(), CopyPhase->LeftPath, true))
            RunLogLine(QStringLiteral("Folder deletion will be attempted: ") +
                       logPath(joined(joined(Entry->GetLeftAW(), Entry->GetRelativeFolder()), Entry->GetName())));
    }
    Entry->DoneCopyMode = Entry->CopyMode;
}

// Returns true when the place is free or has been freed. On false, ResultCode holds the reason and
// CreateSideFolder gives up without touching the item.
bool tSyncProfileRun::RemoveLinkGivingWay(const QString& Path) {
    const uint32_t attributes = LongFileGetAttr(Path);
    // Gone meanwhile: the place is free.
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    // Only the link itself goes; whatever took its place since the listing stays.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RunLogLine(QStringLiteral("Not replacing ") + logPath(Path) + QStringLiteral(": it is no longer a symbolic link"));
        CopyPhase->ResultCode = oserr::AlreadyExists;
        return false;
    }
    if (!fileapi::DeleteFile(Path)) {
        // Read before anything is logged, since later system calls could overwrite the last error.
        CopyPhase->ResultCode = GetLastOSError();
        RunLogLine(QStringLiteral("Error removing the symbolic link ") + logPath(Path) + QStringLiteral(": ") +
                   SystemMessage(int(CopyPhase->ResultCode)));
        return false;
    }
    RunLogLine(QStringLiteral("Removed symbolic link to make way for the source's item: ") + logPath(Path));
    return true;
}

void tSyncProfileRun::CreateRightFolder() { CreateSideFolder(true); }

void tSyncProfileRun::CreateLeftFolder() { CreateSideFolder(false); }

// Makes or matches the folder on one side, with the other side as its source. FFolderCreated is
// also true for a folder that was already there; the counter tells whether a new one was made.
void tSyncProfileRun::CreateSideFolder(bool isRight) {
    PFileListEntry entry = FDirEntry;
    // Cleared first, so that the early returns below cannot leave the value of an earlier folder
    // for RenameFolderEntry to read.
    FFolderCreated = false;
    // The left side is skipped only while moved files are merely being adjusted. The right side is
    // skipped also when it is flat, or when zip packages are used, unless the remote unzip service
    // is in use and empty folders are wanted.
    const bool skipped =
        EnquireOnlyAdjustingMovedFiles() ||
        (isRight && (FlatRightSide || (UseZIPPackages && !(UseRemoteUnzipService && CreateEmptyFolders))));
    if (skipped) {
        // The folder is only noted for the source's volume.
        if (Database) DbMakeSurePathExists(CopyPhase->RelPath, !isRight, isRight ? entry->LeftTime : entry->RightTime);
        return;
    }

    // A reference into the results: the creating calls below raise it themselves, and comparing it
    // with the earlier value shows whether they did.
    int32_t& counter = isRight ? SR->FoldersCreatedR : SR->FoldersCreatedL;
    const int32_t before = counter;
    const QString& dest = isRight ? CopyPhase->RightPath : CopyPhase->LeftPath;
    const QString& source = isRight ? CopyPhase->LeftPath : CopyPhase->RightPath;
    const QString base = isRight ? entry->GetRightAW() : entry->GetLeftAW();

    if (IsRemotePath(base)) {
        tZQFTPFolderTraverse* remote = FindRemoteWalker(isRight ? RightTraverser.get() : LeftTraverser.get());
        // A refused creation is tried once more.
        const auto make = [&] { return remote && remote->FTPMakeSurePathExists(dest, counter, false, false); };
        // The second call runs only if the first one failed. Without a remote walker both fail at
        // once and the error is reported.
        FFolderCreated = make() || make();
        if (!FFolderCreated) {
            const QString text =
                QStringLiteral("Error creating folder. It's possible that the server does not allow this name:\r\n");
            RunLogLine(text + logPath(dest));
            {
                const TResultsChanging changing(*SR);
                ++SR->FilesWithAccessProblems;
            }
            MemoLinesAdd(text + PathForLog(dest, true));
            if (errorlist) errorlist->append(text + PathForLog(dest, true));
            NotifyShowPendingErrors();
        }
    } else {
        const bool withACL = !SetFolderPropsLater || CopyPhase->PassIndex == cpkFolders;
        // The link has to go before the folder is made in its place. If it cannot be removed, the
        // return leaves FFolderCreated false.
        if ((entry->Flags & ReplacesLinkOnDest) && !RemoveLinkGivingWay(dest)) return;
        FFolderCreated = CreateOrMatchFolder(
            source, dest, counter, isRight ? cmLeftToRight : cmRightToLeft, withACL,
            (isRight ? QStringLiteral("Dir Action 1 ") : QStringLiteral("Dir Action 2 ")) + modeName(entry->CopyMode),
            isRight, entry);
    }
    entry->DoneCopyMode = entry->CopyMode;

    // Moving files: the emptied source folder goes at the end.
    if (FFolderCreated && MoveFilesMode != mmCopy && RemoveEmptyFolders)
        RemoveFoldersListAdd(isRight ? RemoveFoldersListL.get() : RemoveFoldersListR.get(), source, true);

    // An existing folder that was only matched leaves the counter as it was, and so gets no
    // "Created folder" line.
    if (counter > before) {
        UpdateEntryAfterCopying(*entry, GlobalFileCopier);
        if (!AbbreviatedLog) RunLogLine(QStringLiteral("Created folder") + QStringLiteral(": ") + logPath(dest));
    } else if (Database) {
        DbMakeSurePathExists(CopyPhase->RelPath, isRight, isRight ? entry->LeftTime : entry->RightTime);
    }
}
