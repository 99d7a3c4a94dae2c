// The actions of a file entry that are not copies, after its copies are done: the replay of a move
// or rename the user made on one side, the deletion on the side or sides the comparison chose, the
// letter case of a name, and the security or the attributes and times copied from one side to the
// other. The file operations themselves are FileMove, FileDelete and the older versions.
#include "run/sync_profile_run.h"

#include "prep/change_queue.h"
#include "run/copy_phase_context.h"

#include "filesystem/item_compare.h"
#include "filesystem/name_encoding.h"
#include "filesystem/temp_files.h"
#include "foundation/checkpoint_log.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/date_texts.h"
#include "foundation/remote_path.h"
#include "platform/os_error.h"
#include "run/entry_action_lines.h"
#include "traversal/ftp_folder_traverse.h"

#include <QRandomGenerator>

using namespace entryactions;

namespace {

// The counters one file operation of a side hands on; added to the run's results at once, under
// their lock, as copier threads count into them too.
struct TSideCounts {
    int32_t Folders = 0, Renamed = 0, Deleted = 0;
};

void addCounts(tSyncResults& Results, bool isRight, const TSideCounts& Counts, int64_t DeletedBytes) {
    const TResultsChanging changing(Results);
    (isRight ? Results.FoldersCreatedR : Results.FoldersCreatedL) += Counts.Folders;
    (isRight ? Results.FilesRenamedR : Results.FilesRenamedL) += Counts.Renamed;
    (isRight ? Results.FilesDeletedR : Results.FilesDeletedL) += Counts.Deleted;
    (isRight ? Results.BytesDeletedR : Results.BytesDeletedL) += DeletedBytes;
}

// The file exists on the side of Walker (the local file system without one).
bool sideFileExists(tZQFolderTraverse* Walker, const QString& Path) {
    return Walker ? Walker->FileExists(Path, false, 0) : LongFileExists(Path);
}

bool sideFolderExists(tZQFolderTraverse* Walker, const QString& Path) {
    if (IsRemotePath(Path)) return Walker && Walker->DirectoryExists(Path, false);
    return LongDirectoryExists(Path);
}

// A move target names a place of its own (a URL, a drive or a share); any other target, '/'-rooted
// ones included, lies below the side's base, as the relative folders of the list do.
bool isAbsoluteTarget(const QString& Target) {
    return IsRemotePath(Target) || PathKindOf(Target) == TPathKind::Windows;
}

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Every whole-word occurrence of OldHead (found without regard to case) becomes NewHead exactly as
// written, so the versions of a renamed file keep the letter case of its new name.
QString replaceHead(const QString& Name, const QString& OldHead, const QString& NewHead) {
    if (OldHead.isEmpty()) return Name;
    QString result;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = Name.indexOf(OldHead, from, Qt::CaseInsensitive);
        if (at < 0) break;
        const qsizetype end = at + OldHead.size();
        if (end < Name.size() && isWordCharacter(Name[end])) {
            result += Name.mid(from, end - from);
        } else {
            result += Name.mid(from, at - from) + NewHead;
        }
        from = end;
    }
    return result + Name.mid(from);
}

// A name for a file of Folder that nothing there has: a random number with ".$$$".
QString unusedTempPath(const QString& Folder) {
    for (;;) {
        const QString candidate =
            JoinPath(Folder, QString::number(QRandomGenerator::global()->bounded(2147483647)) + QStringLiteral(".$$$"));
        if (!LongFileExists(candidate) && !LongDirectoryExists(candidate)) return candidate;
    }
}

QString messageOf(const std::exception& E) {
    if (const auto* own = dynamic_cast<const Exception*>(&E)) return own->Message();
    return QString::fromUtf8(E.what());
}

}  // namespace

void tSyncProfileRun::RenameMoveOrDelete(TEntryActionContext& C, PFileListEntry Entry, bool Retry) {
    static constexpr TCopyModes acting = {cmMove,    cmRename,  cmDelete,     cmAdjustCase, cmOwner,
                                          cmGroup,   cmPermissions, cmOwnPerm, cmGrpPerm,    cmAttributes,
                                          cmUnsuccessful};
    // The entry's name goes into the checkpoint only where an action follows that could fail and
    // report it; a copy's entry passes straight to the closing checkpoint.
    if (acting.Contains(C.NowCopyMode) || DebugCheckpoints)
        RunCheckpoint(QStringLiteral("RenameMoveOrDelete ") + Entry->GetName());
    if (!SR) SR = std::make_unique<tSyncResults>();
    C.RightDeletionFailed = false;
    if (GlobalFileCopier) GlobalFileCopier->TheCopyMode = C.NowCopyMode;
    static constexpr TCopyModes onRightName = {cmMove,        cmDelete,  cmAdjustCase, cmOwner,      cmGroup,
                                               cmPermissions, cmOwnPerm, cmGrpPerm,    cmAttributes, cmRename};
    if (onRightName.Contains(C.NowCopyMode)) C.RightPath = JoinPath(C.RightFolder, Entry->GetRightName());
    switch (C.NowCopyMode) {
    case cmMove:
    case cmRename: MoveOrRenameEntry(C, Entry); break;
    case cmDelete: DeleteEntry(C, Entry, Retry); break;
    case cmAdjustCase:
        ShowFileNum(0);
        AdjustNameCase(C, Entry, C.LeftPath, C.RightPath);
        break;
    case cmOwner:
    case cmGroup:
    case cmPermissions:
    case cmOwnPerm:
    case cmGrpPerm: CopySecurityOfEntry(C, Entry); break;
    case cmAttributes: CopyAttributesOfEntry(C, Entry); break;
    // The failure code that was stored with the entry.
    case cmUnsuccessful: C.ResultCode = int64_t(Entry->Flags2 & 0x100000FFu); break;
    default: break;
    }
    RunCheckpoint(QStringLiteral("RenameMoveOrDelete done"));
}

void tSyncProfileRun::MoveOrRenameEntry(TEntryActionContext& C, PFileListEntry Entry) {
    const QString target = Entry->GetConflictReason();
    if (!Entry->GetFlag5() || target.isEmpty()) return;
    ShowFileNum(0);
    const QString leftBase = Entry->GetLeftAW(), rightBase = Entry->GetRightAW();
    const QString relative = Entry->GetRelativeFolder();
    const QString leftFolder = JoinPath(leftBase, relative);
    const QString leftPath = JoinPath(leftFolder, Entry->GetName());
    tZQFolderTraverse* leftWalker = LeftTraverser.get();
    tZQFolderTraverse* rightWalker = RightTraverser.get();
    const bool rename = C.NowCopyMode == cmRename;

    // The side where the file still is at its old place and gone from the other.
    const bool onRight = (LeftToRight || !EnquireAdjustingMovedFilesOnLeftSide()) && Entry->GetRightExists() &&
                         (!Entry->GetLeftExists() || !sideFileExists(leftWalker, leftPath)) &&
                         sideFileExists(rightWalker, C.RightPath);
    const bool onLeft = !onRight && (RightToLeft || EnquireAdjustingMovedFilesOnLeftSide()) && Entry->GetLeftExists() &&
                        (!Entry->GetRightExists() || !sideFileExists(rightWalker, C.RightPath)) &&
                        sideFileExists(leftWalker, leftPath);

    // The folder and name the target names on a side whose base is Base.
    const auto targetOn = [&](const QString& Base, const QString& PlainFolder, QString& Folder, QString& Name) {
        if (!rename) {
            Folder = JoinPath(Base, target);
            return;
        }
        if (target.contains(u'/')) {
            const QString part = ExtractFilePathEx(target);
            Folder = isAbsoluteTarget(target) ? part : JoinPath(Base, part);
            Name = ExtractFileNameEx(target);
        } else {
            Folder = PlainFolder;
            Name = target;
        }
    };

    if (onRight) {
        const QString oldName = Entry->GetRightName();
        QString folder, name = oldName;
        targetOn(rightBase, C.RightFolder, folder, name);
        if (rename) {
            // The new name carries the same encoding as the right names of the entry.
            try {
                name = MakeVersionedFileName(name, Entry->Flags, Entry->Flags2, Entry->RightSize, Entry->RightTime,
                                             u'/', Entry->LeftSize, Entry->Kind, Entry->SeqNum, Entry->SeqID,
                                             Entry->DependsOnSeqNum, 0);
            } catch (const std::exception& E) {
                RunLogLine(QStringLiteral("Error Generating Right-Hand Filename for ") + name +
                           QStringLiteral(", RTime=") + FileTimeToStr(Entry->RightTime, true, false) +
                           QStringLiteral(", LTime=") + FileTimeToStr(Entry->LeftTime, true, false) +
                           QStringLiteral(", Action=") + CopyModeNames[Entry->CopyMode] + QStringLiteral(", MovedTo=") +
                           target);
                RunLogLine(QStringLiteral("Error (") + ExceptionClassName(E) + QStringLiteral("): ") + messageOf(E));
                if (!RunningUnattended) ESCWarningW(messageOf(E));
                C.ResultCode = oserr::FileNotFound;
                return;
            }
        }
        TSideCounts counts;
        C.ResultCode = FileMove(QStringLiteral("R"), Entry->GetName(), C.RightPath, JoinPath(folder, name),
                                C.RightFolder, folder, oldName, name, counts.Folders, rightWalker, Entry->RightTime,
                                true, Entry->LastPartNum, false, false);
        if (C.ResultCode == 0 && RemoveEmptyFolders && !relative.isEmpty() && !sideFolderExists(leftWalker, leftFolder))
            RemoveFoldersListAdd(RemoveFoldersListR.get(), C.RightFolder, false);
        // Older versions and split parts beside the file move with it, whatever became of it.
        if (const QStringList* alternates = Entry->GetAlternates()) {
            QString oldHead, newHead;
            SplitCommonTail(oldName, name, oldHead, newHead);
            for (const QString& alternate : QStringList(*alternates)) {
                if (alternate == oldName) continue;
                const QString moved = replaceHead(alternate, oldHead, newHead);
                FileMove(QStringLiteral("R"), alternate, JoinPath(C.RightFolder, alternate), JoinPath(folder, moved),
                         C.RightFolder, folder, alternate, moved, counts.Folders, rightWalker, Entry->RightTime, true,
                         0x7FFFFFFF, false, false);
            }
        }
        addCounts(*SR, true, counts, 0);
    } else if (onLeft) {
        QString folder, name = Entry->GetName();
        targetOn(leftBase, leftFolder, folder, name);
        TSideCounts counts;
        C.ResultCode =
            FileMove(QStringLiteral("L"), Entry->GetName(), leftPath, JoinPath(folder, name), leftFolder, folder,
                     Entry->GetName(), name, counts.Folders, leftWalker, Entry->LeftTime, false, 0, false, false);
        if (C.ResultCode == 0 && RemoveEmptyFolders && !relative.isEmpty() &&
            !sideFolderExists(rightWalker, C.RightFolder))
            RemoveFoldersListAdd(RemoveFoldersListL.get(), leftFolder, false);
        addCounts(*SR, false, counts, 0);
    } else {
        C.ResultCode = oserr::FileNotFound;
    }

    if (C.ResultCode == 0)
        RenamedAnyWithSuccessThisPass = true;
    else if (C.ResultCode == oserr::AlreadyExists || C.ResultCode == oserr::FileNotFound ||
             C.ResultCode == oserr::PathNotFound)
        NeedAnotherPassForRenames = true;
}

void tSyncProfileRun::DeleteEntry(TEntryActionContext& C, PFileListEntry Entry, bool Retry) {
    ShowFileNum(0);
    const bool removesFolders =
        RemoveEmptyFolders && (DeleteNonMatchingFilters || DeleteDeselected || DeleteNonMatchingMasks);

    if (Entry->GetRightExists() && LeftToRight) {
        const bool cleanupOnly = (Entry->ActionFlags & afOldVersionCleanup) != 0;
        // A file that becomes an older version is not lost: nobody is asked.
        C.ResultCode = (MultipleVersions && !StoreTimestampInFileNameR) || cleanupOnly
                           ? 0
                           : HowToHandleProblem(pkDeletion, QString(), C.RightPath, 0, C.RightSize, C.RightTime,
                                                C.RightTime, false);
        if (C.ResultCode != 0) {
            RunLogLine(QStringLiteral("File not deleted: R ") + LogPath(C.RightPath));
        } else {
            if (!cleanupOnly && ListedAsItIs(*Entry, C.RightPath) &&
                !UnchangedSinceListing(Entry, C.RightPath, true, C.RightSize, C.RightTime)) {
                // Saved anew after the listing: the deletion would lose it.
            } else if (!cleanupOnly) {
                TSideCounts counts;
                bool existed = false;
                C.ResultCode =
                    FileDelete(C.RightPath, Entry->GetRightAW(), counts.Folders, counts.Renamed, counts.Deleted,
                               !StoreTimestampInFileNameR, true, RecycleDeletedFiles, false, C.RightTime, true, false,
                               false, Entry->LastPartNum, existed, RightTraverser.get());
                addCounts(*SR, true, counts, C.ResultCode == 0 ? C.RightSize : 0);
                if (C.ResultCode != 0) C.RightDeletionFailed = true;
            }
            bool cleaningUpLogged = false;
            KeepOnlyAlternateFilesR(0, true, Entry, C.RightFolder, C.RightPath, QString(), cleaningUpLogged);
            if (C.ResultCode == 0 && removesFolders && !Entry->GetLeftExists())
                RemoveFoldersListAdd(RemoveFoldersListR.get(), C.RightFolder, false);
        }
    }

    if (Entry->GetLeftExists() && !Retry && RightToLeft) {
        const QString leftFolder = JoinPath(Entry->GetLeftAW(), Entry->GetRelativeFolder());
        const QString leftPath = JoinPath(
            leftFolder, VersionedNameIfRequested(Entry->GetName(), Entry->Flags2, Entry->LeftTime, Entry->LeftSize));
        C.ResultCode =
            MultipleVersions && !VersioningOnlyRight
                ? 0
                : HowToHandleProblem(pkDeletion, QString(), leftPath, 0, C.LeftSize, C.LeftTime, C.LeftTime, false);
        if (C.ResultCode != 0) {
            RunLogLine(QStringLiteral("File not deleted: L ") + LogPath(leftPath));
        } else if (ListedAsItIs(*Entry, leftPath) &&
                   !UnchangedSinceListing(Entry, leftPath, true, C.LeftSize, C.LeftTime)) {
            // Saved anew after the listing: the deletion would lose it.
        } else {
            TSideCounts counts;
            bool existed = false;
            C.ResultCode = FileDelete(leftPath, Entry->GetLeftAW(), counts.Folders, counts.Renamed, counts.Deleted,
                                      true, true, RecycleDeletedFiles, false, C.LeftTime, false, false, false, 0,
                                      existed, LeftTraverser.get());
            addCounts(*SR, false, counts, C.ResultCode == 0 ? C.LeftSize : 0);
            if (C.ResultCode == 0 && removesFolders && !Entry->GetRightExists())
                RemoveFoldersListAdd(RemoveFoldersListL.get(), leftFolder, false);
        }
    }
}

void tSyncProfileRun::CopySecurityOfEntry(TEntryActionContext& C, PFileListEntry Entry) {
    ShowFileNum(0);
    // The comparison sets the direction bit when the left item's security is the one to carry over.
    const bool l2r = LeftToRight && (Entry->ActionFlags & afSecurityLeftToRight) != 0;
    // The monitor ignores the destination's change, until 10 seconds after it is made.
    TIgnoreActionGuard ignore(TheMonitorThread, RealtimeFolderMode, QStringLiteral("SE"), 10);
    ignore.Add(3, l2r ? C.RightPath : C.LeftPath, l2r);
    const bool withACL = !(Entry->GetIsFolder() && SetFolderPropsLater && C.PassIndex != 6);
    const bool copied = MatchTimeOrSecurity(l2r ? C.LeftPath : C.RightPath, l2r ? C.RightPath : C.LeftPath,
                                            Entry->CopyMode, true, l2r, Entry->GetIsFolder(), withACL);
    if (copied) {
        const TResultsChanging changing(*SR);
        ++SR->SecurityCopied;
        C.ResultCode = 0;
    } else {
        C.ResultCode = GetLastOSError() != 0 ? GetLastOSError() : oserr::AccessDenied;
    }
}

void tSyncProfileRun::CopyAttributesOfEntry(TEntryActionContext& C, PFileListEntry Entry) {
    ShowFileNum(0);
    const QString name = Entry->GetName();
    bool copied;
    if (LeftToRight) {
        const QString source = ProcessSourcePath(
            JoinPath(JoinPath(Entry->GetLeftAW(), Entry->GetRelativeFolder()), name), true, false, false);
        copied = CopyAttributesAndTimes(source, C.RightPath, false);
    } else {
        const QString source = ProcessSourcePath(JoinPath(C.RightFolder, name), true, true, false);
        copied = CopyAttributesAndTimes(source, C.LeftPath, false);
    }
    C.ResultCode = copied ? 0 : (GetLastOSError() != 0 ? GetLastOSError() : oserr::AccessDenied);
}

void tSyncProfileRun::AdjustNameCase(TEntryActionContext& C, PFileListEntry Entry, const QString& LeftPath,
                                     const QString& RightPath) {
    bool done = false;
    int error = 0;
    if (LeftToRight) {
        const QString oldName = Entry->GetRightName();
        // Without a second name the right name reads as the entry's own.
        Entry->SetOriginalName(QString(), false);
        const QString newName = Entry->GetRightName();
        if (tZQFTPFolderTraverse* walker = FindRemoteWalker(RightTraverser.get())) {
            TFileTime time = Entry->RightTime;
            try {
                walker->RenameFileEx(JoinPath(C.RightFolder, oldName), newName, &time, &time);
            } catch (...) {
                // The store keeps its name; the next run finds the difference again.
            }
            done = true;
        } else {
            const QString temp = unusedTempPath(C.RightFolder);
            if (MoveFileLongRetryRO(RightPath, temp, false, error)) {
                done = MoveFileLongRetryRO(temp, JoinPath(C.RightFolder, newName), false, error);
                // Names differing in case are two files here: when the new name is taken, the file
                // goes back to its old name rather than stay under the temporary one.
                if (!done) {
                    int ignored = 0;
                    MoveFileLongRetryRO(temp, RightPath, false, ignored);
                }
            }
        }
    } else {
        const QString leftFolder = JoinPath(Entry->GetLeftAW(), Entry->GetRelativeFolder());
        if (tZQFTPFolderTraverse* walker = FindRemoteWalker(LeftTraverser.get())) {
            const QStringList* stored = Entry->GetAlternates();
            if (stored && stored->size() == 1) {
                TFileTime time = Entry->LeftTime;
                try {
                    walker->RenameFileEx(JoinPath(leftFolder, stored->first()), Entry->GetName(), &time, &time);
                } catch (...) {
                    // As on the right: the action counts as done.
                }
            }
            done = true;
        } else {
            const QString temp = unusedTempPath(leftFolder);
            done =
                MoveFileLongRetryRO(LeftPath, temp, false, error) && MoveFileLongRetryRO(temp, LeftPath, false, error);
        }
    }
    C.ResultCode = done ? 0 : (error != 0 ? error : GetLastOSError());
}

tSyncProfileRun::TEntryActionContext tSyncProfileRun::CurrentEntryActionContext() const {
    const TCopyPhaseContext& c = *CopyPhase;
    TEntryActionContext a;
    a.NowCopyMode = c.NowCopyMode;
    a.RightFolder = c.RightFolder;
    a.LeftPath = c.LeftPath;
    a.RightPath = c.RightPath;
    a.LeftSize = c.LeftSize;
    a.RightSize = c.RightSize;
    a.LeftTime = c.LeftTime;
    a.RightTime = c.RightTime;
    a.PassIndex = c.PassIndex;
    a.ResultCode = c.ResultCode;
    return a;
}

void tSyncProfileRun::RenameMoveOrDelete(bool Retry) {
    TCopyPhaseContext& c = *CopyPhase;
    TEntryActionContext a = CurrentEntryActionContext();
    if (GlobalFileCopier) GlobalFileCopier->TheCopyMode = c.NowCopyMode;
    RenameMoveOrDelete(a, c.CurrentEntry, Retry);
    c.ResultCode = a.ResultCode;
    c.RightDeletionFailed = a.RightDeletionFailed;
}
